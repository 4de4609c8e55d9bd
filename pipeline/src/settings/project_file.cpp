/*
 * Reads a JSON project into a Project and writes one back as JSON. loadProject fetches the text
 * and parseProject parses it, with a MemberPath following the parser's events to refuse repeated
 * members and deep nesting and to name the place of a number out of range. The finished document
 * is then walked member by member, each value going to a reader for its type. Failures surface as
 * UsageError, gaining the member's name on the way and the file's name in loadProject.
 * formatProject goes the other way and leaves out what is not set.
 */
#include "pipeline/settings/project_file.h"

#include <controls/closest_name.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "pipeline/errors.h"
#include "pipeline/settings/frame_pattern.h"
#include "pipeline/settings/keyframe_syntax.h"

namespace pipeline {
namespace {

using nlohmann::json;

// Member names and values come from the file: their control characters
// are written as escapes, so that the message stays one line.
[[noreturn]] void fail(const std::string& where, const std::string& why) {
    throw UsageError(printable(where) + ": " + printable(why));
}

// Every member a project may hold.
constexpr const char* Members[] = {"input",         "output",  "fps",     "frames",
                                   "shutter-angle", "quality", "controls"};

// Gives an empty string when there is no close name, so callers can append it to any message.
std::string didYouMean(const std::optional<std::string>& name) {
    return name ? "; did you mean \"" + *name + "\"?" : "";
}

std::string typeName(const json& value) { return value.type_name(); }

// Accepts whole numbers and fractions alike; both become a double.
double numberAt(const json& value, const std::string& where) {
    if (!value.is_number()) fail(where, "expected a number, got " + typeName(value));
    return value.get<double>();
}

std::string stringAt(const json& value, const std::string& where) {
    if (!value.is_string()) fail(where, "expected a string, got " + typeName(value));
    return value.get<std::string>();
}

// Re-throws a value parser's UsageError with the member's name in front.
template <typename Parse>
auto parsedAt(const std::string& where, Parse&& parse) {
    try {
        return parse();
    } catch (const UsageError& error) {
        // fail does not return, so the function's deduced return type comes from parse alone.
        fail(where, error.what());
    }
}

// The JSON counterpart of parseKeyValue: points are arrays, switches are booleans, and a
// percentage is a bare 50, not "50%". The frame is left to trackAt.
KeySpec valueAt(const json& value, ValueKind kind, const std::string& where) {
    KeySpec key;
    switch (kind) {
        case ValueKind::Point:
            if (!value.is_array() || value.size() != 2) {
                fail(where, "expected a point [x, y], got " + value.dump());
            }
            key.x = numberAt(value[0], where + "[0]");
            key.y = numberAt(value[1], where + "[1]");
            break;
        case ValueKind::Percent:
        case ValueKind::Degrees:
            key.x = numberAt(value, where);
            break;
        case ValueKind::Switch:
            if (!value.is_boolean()) fail(where, "expected true or false, got " + value.dump());
            key.x = value.get<bool>() ? 1 : 0;
            key.hold = true;
            break;
    }
    return key;
}

// Looks at the first element only, which is enough to tell the point [3, 4] from a list of
// keyframes. An empty array is not a list, and valueAt then refuses it for each kind.
bool isKeyframeList(const json& value) {
    return value.is_array() && !value.empty() && value[0].is_object();
}

TrackSpec trackAt(const json& value, ValueKind kind, const std::string& where) {
    TrackSpec track;
    if (!isKeyframeList(value)) {
        // A bare value becomes a track with a single key.
        track.keys.push_back(valueAt(value, kind, where));
        return track;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const json& entry = value[i];
        // isKeyframeList saw only the first element, so a later one can still be something else,
        // as in [{...}, 5].
        if (!entry.is_object()) fail(at, "expected a keyframe object, got " + entry.dump());
        // Both members must be known to exist before they are read: the library's [] on a const
        // object has no defined result for a missing name.
        if (!entry.contains("frame")) fail(at, "keyframe has no \"frame\"");
        if (!entry.contains("value")) fail(at, "keyframe has no \"value\"");
        // Comes before the loop below because it sets the kind's own hold, which "interpolation"
        // may then replace.
        KeySpec key = valueAt(entry["value"], kind, at + ".value");
        key.frame = numberAt(entry["frame"], at + ".frame");
        for (const auto& [name, member] : entry.items()) {
            if (name == "frame" || name == "value") continue;
            // Refusing other names keeps a misspelled "interpolation" from being dropped without a
            // word.
            if (name != "interpolation") fail(at, "unknown member \"" + name + "\"");
            const std::string interp = stringAt(member, at + ".interpolation");
            if (interp == "hold") {
                key.hold = true;
            } else if (interp == "linear") {
                if (kind == ValueKind::Switch) {
                    fail(at + ".interpolation", "a switch cannot change linearly");
                }
                key.hold = false;
            } else {
                fail(at + ".interpolation",
                     "expected \"linear\" or \"hold\", got \"" + interp + "\"");
            }
        }
        track.keys.push_back(key);
    }
    // Order can be judged only when all keys are in; an error then carries the name of the whole
    // track.
    parsedAt(where, [&] {
        checkKeyOrder(track);
        return 0;
    });
    return track;
}

std::string pathAt(const json& value, const std::string& where,
                   const std::filesystem::path& baseDir) {
    const std::string text = stringAt(value, where);
    // Joining an empty text to baseDir would name the folder itself.
    if (text.empty()) fail(where, "is empty");
    try {
        refuseNul(text);
    } catch (const UsageError& error) {
        fail(where, error.what());
    }
    const std::filesystem::path path = text;
    // With baseDir "/p/x", "../a.mov" becomes "/p/a.mov". The normalizing works on the text alone,
    // so it needs no existing file and follows no symbolic link.
    return (path.is_absolute() ? path : baseDir / path).lexically_normal().string();
}

// The deepest nesting a project is read with. Its own members nest five
// deep; the bound keeps a hostile file from exhausting the stack of anything
// that walks the document recursively (printing a value in a message does).
constexpr int MaxNesting = 16;

// Where the parser stands, as a member name ("controls.phase[1].value"), so
// that errors met while reading a value can name it; also refuses members
// given twice and nesting deeper than MaxNesting.
class MemberPath {
  public:
    // Called by the parser for each event, in document order. levels_ mirrors the objects and
    // arrays now open, the innermost last.
    bool onEvent(int depth, json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                // depth counts the levels already open and is 0 at the root, so sixteen levels
                // pass and the seventeenth is refused before it is entered.
                if (depth >= MaxNesting) {
                    fail(where(), "nested deeper than " + std::to_string(MaxNesting) + " levels");
                }
                Level level;
                level.array = event == json::parse_event_t::array_start;
                levels_.push_back(std::move(level));
                break;
            }
            case json::parse_event_t::key: {
                // A key occurs only inside an open object, so there is a level to take.
                Level& level = levels_.back();
                level.key = parsed.get<std::string>();
                level.hasKey = true;
                // The parsed object keeps one value per name, so a repeat would silently replace
                // the earlier one. The key is stored first so that where() names the repeated
                // member.
                if (!level.keys.insert(level.key).second) fail(where(), "given twice");
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The level goes first: the object or array just closed may itself be an element
                // of the array around it, whose index must then move on.
                levels_.pop_back();
                nextElement();
                break;
            case json::parse_event_t::value:
                nextElement();
                break;
        }
        // Returning false would make the library drop the value from the document.
        return true;
    }

    // The member whose value is being read.
    std::string where() const {
        // Joins the open levels from the outside in. For "controls.phase[1].value" these are an
        // object at "controls", an object at "phase", an array at index 1 and an object at
        // "value".
        std::string name;
        for (const Level& level : levels_) {
            if (level.array) {
                // Appended piece by piece: GCC 12 at -O3 misreads a literal
                // prefixed to a temporary string as an overlapping copy.
                name += '[';
                name += std::to_string(level.index);
                name += ']';
            } else if (level.hasKey) {
                if (!name.empty()) name += '.';
                name += level.key;
            }
        }
        // No name exists yet at the root, for instance when the whole document is a single number.
        return name.empty() ? "project" : name;
    }

  private:
    // One object or array that is still open.
    struct Level {
        bool array = false;
        // Separates an object whose first member is still to come from one whose member name is
        // empty.
        bool hasKey = false;
        std::string key;        // of an object: the member being read
        std::size_t index = 0;  // of an array: the element being read
        // The names met so far in this object. Each level has its own set, so every keyframe may
        // have its own "frame".
        std::set<std::string> keys;
    };

    void nextElement() {
        // Objects need no step here, as their next key event brings the new name. levels_ is empty
        // once the root value has ended.
        if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
    }

    std::vector<Level> levels_;
};

// The number's text from the library's message "... parsing '1e400'".
std::string quotedToken(const std::string& message) {
    const auto open = message.find('\'');
    const auto close = message.rfind('\'');
    // With no quotes, or only one, the text falls back to "number", and the message still reads as
    // a sentence.
    if (open == std::string::npos || close <= open) return "number";
    return "number " + message.substr(open + 1, close - open - 1);
}

}  // namespace

// byteOffset counts from 1, as the library reports it, and 0 is treated like 1. For "{\n  x" and
// offset 5 the loop passes four bytes: the newline moves one line down and the two spaces lead to
// column 3. Columns count bytes, not characters.
TextPosition positionOfByte(std::string_view text, std::size_t byteOffset) {
    TextPosition position;
    const std::size_t end = std::min(byteOffset > 0 ? byteOffset - 1 : 0, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

Project parseProject(std::string_view text, const std::filesystem::path& baseDir) {
    json document;
    // Declared outside the try block because the handler asks it where the parser stopped.
    MemberPath path;
    try {
        document = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
            return path.onEvent(depth, event, parsed);
        });
    } catch (const json::out_of_range& error) {
        // A number beyond the range of a double (1e400).
        fail(path.where(), quotedToken(error.what()) + " is out of range");
    } catch (const json::parse_error& error) {
        const TextPosition at = positionOfByte(text, error.byte);
        // The library's text reads "[json...] parse error at ...: <reason>"; keep the reason.
        std::string reason = error.what();
        if (const auto colon = reason.find(": "); colon != std::string::npos) {
            reason = reason.substr(colon + 2);
        }
        throw UsageError("line " + std::to_string(at.line) + ", column " +
                         std::to_string(at.column) + ": " + reason);
    }
    // items() would also walk an array, using its indexes as names, so the type is settled first.
    if (!document.is_object()) fail("project", "expected a JSON object, got " + typeName(document));

    Project project;
    // The library's json type sorts members by name, so they are handled, and controls stored, in
    // that order and not in the file's.
    for (const auto& [name, value] : document.items()) {
        if (name == "input") {
            project.input = pathAt(value, name, baseDir);
        } else if (name == "output") {
            project.output = pathAt(value, name, baseDir);
        } else if (name == "fps") {
            // Both 25 and "25" are allowed. A number is turned back into text so that a single
            // parser handles the two forms.
            const std::string rate = value.is_number() ? value.dump() : stringAt(value, name);
            project.fps = parsedAt(name, [&] { return parseFrameRate(rate); });
        } else if (name == "frames") {
            const std::string frames = value.is_number() ? value.dump() : stringAt(value, name);
            project.frames = parsedAt(name, [&] { return parseFrameRange(frames); });
        } else if (name == "shutter-angle") {
            project.shutterAngle = numberAt(value, name);
        } else if (name == "quality") {
            const std::string quality = stringAt(value, name);
            project.quality = parsedAt(name, [&] { return parseQuality(quality); });
        } else if (name == "controls") {
            if (!value.is_object()) fail(name, "expected an object, got " + typeName(value));
            for (const auto& [controlName, track] : value.items()) {
                const controls::Control* control = controls::find(controlName);
                const std::string where = "controls." + controlName;
                if (control == nullptr) {
                    fail(where,
                         "unknown control" + didYouMean(controls::closestControlName(controlName)));
                }
                // The control's kind decides how its JSON value is read, so the control has to be
                // found first.
                project.controls.push_back({control, trackAt(track, control->kind, where)});
            }
        } else {
            // Members serves only the suggestion. A new member needs an entry there as well as a
            // branch above.
            const std::vector<std::string> members(std::begin(Members), std::end(Members));
            fail(name, "unknown member" + didYouMean(controls::closestName(name, members)));
        }
    }
    return project;
}

Project loadProject(const std::filesystem::path& file) {
    // Binary mode keeps line endings as they are in the file, so the parser's byte offsets fit the
    // text.
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw UsageError(file.string() + ": cannot open the project file");
    std::ostringstream text;
    text << stream.rdbuf();
    try {
        // Relative paths in a project start from the folder of the project file, not from the
        // working directory.
        return parseProject(text.str(), file.parent_path());
    } catch (const UsageError& error) {
        throw UsageError(file.string() + ": " + error.what());
    }
}

namespace {

// Writes the forms that valueAt reads.
nlohmann::ordered_json valueJson(const KeySpec& key, ValueKind kind) {
    switch (kind) {
        case ValueKind::Point:
            return nlohmann::ordered_json::array({key.x, key.y});
        case ValueKind::Percent:
        case ValueKind::Degrees:
            return key.x;
        case ValueKind::Switch:
            // Leaves the switch statement for the last return, which turns the stored 1 or 0 into
            // true or false.
            break;
    }
    return key.x != 0;
}

nlohmann::ordered_json trackJson(const TrackSpec& track, ValueKind kind) {
    // Written as a bare value, which trackAt reads back as a single key. front() needs the track
    // to have at least one.
    if (track.isConstant()) return valueJson(track.keys.front(), kind);
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (const auto& key : track.keys) {
        nlohmann::ordered_json entry;
        entry["frame"] = key.frame;
        entry["value"] = valueJson(key, kind);
        // Written for each key, switches included. trackAt refuses "linear" for a switch, so a
        // switch's keys must have hold set, as both readers do.
        entry["interpolation"] = key.hold ? "hold" : "linear";
        keys.push_back(std::move(entry));
    }
    return keys;
}

}  // namespace

std::string formatProject(const Project& project) {
    // ordered_json keeps the members in the order a reader expects.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    // Members that are not set are left out, so a file read and written again gains no defaults.
    if (project.input) document["input"] = *project.input;
    if (project.output) document["output"] = *project.output;
    if (project.fps) document["fps"] = formatFrameRate(*project.fps);
    if (project.frames) {
        document["frames"] = formatFrameRange(*project.frames);
    }
    if (project.shutterAngle) document["shutter-angle"] = *project.shutterAngle;
    if (project.quality)
        document["quality"] = *project.quality == Quality::Draft ? "draft" : "high";
    if (!project.controls.empty()) {
        nlohmann::ordered_json controls = nlohmann::ordered_json::object();
        for (const auto& setting : project.controls) {
            // Assigning by name means that a control listed twice ends up with its last track.
            controls[std::string(setting.control->name)] =
                trackJson(setting.track, setting.control->kind);
        }
        document["controls"] = std::move(controls);
    }
    // Indents by two spaces and ends the text with a newline.
    return document.dump(2) + "\n";
}

}  // namespace pipeline
