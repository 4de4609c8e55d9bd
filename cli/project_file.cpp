/*
 * Turns the JSON text of a project into a Project, or throws a UsageError that says where the
 * fault is. loadProject reads the file and passes its text and folder to parseProject, which picks
 * a reader for each member by name. The readers take a value along with its place in the document,
 * such as "controls.phase[1].value", and return it typed or fail with that place in front of the
 * reason. Errors gain context on their way out: loadProject adds the file's name last.
 */
#include "project_file.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "errors.h"
#include "keyframe_syntax.h"

namespace cli {
namespace {

using nlohmann::json;

// Being noreturn, it can end a branch of a function that must return a value, as parsedAt and
// valueAt rely on.
[[noreturn]] void fail(const std::string& where, const std::string& why) {
    throw UsageError(where + ": " + why);
}

std::string typeName(const json& value) { return value.type_name(); }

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
        fail(where, error.what());
    }
}

// Reads a value without its frame: a point fills x and y, every other kind only x. Ranges are not
// checked here, so 150 for a percentage passes through as 150.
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
            // On and off become 1 and 0 in x. The key holds from the start, because there is
            // nothing between the two to pass through.
            key.x = value.get<bool>() ? 1 : 0;
            key.hold = true;
            break;
    }
    return key;
}

// The first element alone decides: [100, 200] is a value, [{"frame": 0, "value": 5}] a list of
// keyframes. An empty array counts as a value, which valueAt then rejects for each kind.
bool isKeyframeList(const json& value) {
    return value.is_array() && !value.empty() && value[0].is_object();
}

TrackSpec trackAt(const json& value, ValueKind kind, const std::string& where) {
    TrackSpec track;
    if (!isKeyframeList(value)) {
        // A bare value becomes a track of a single key, whose frame keeps its default.
        track.keys.push_back(valueAt(value, kind, where));
        return track;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const json& entry = value[i];
        // Needed for each entry, since isKeyframeList looked only at the first.
        if (!entry.is_object()) fail(at, "expected a keyframe object, got " + entry.dump());
        // Both members must be known to exist before they are read below: operator[] on a const
        // json object may not be used with a missing key.
        if (!entry.contains("frame")) fail(at, "keyframe has no \"frame\"");
        if (!entry.contains("value")) fail(at, "keyframe has no \"value\"");
        // valueAt sets hold for a switch, so a keyframe without "interpolation" keeps the right
        // setting; the loop below changes it only when that member is present.
        KeySpec key = valueAt(entry["value"], kind, at + ".value");
        key.frame = numberAt(entry["frame"], at + ".frame");
        for (const auto& [name, member] : entry.items()) {
            if (name == "frame" || name == "value") continue;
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
    // The order can be judged only once all keys are in, so an error here names the whole track
    // and not one keyframe. The 0 is a dummy result that nothing reads.
    parsedAt(where, [&] {
        checkKeyOrder(track);
        return 0;
    });
    return track;
}

std::string pathAt(const json& value, const std::string& where,
                   const std::filesystem::path& baseDir) {
    const std::filesystem::path path = stringAt(value, where);
    // Must come before the join: a folder joined with an empty path is the folder itself, which
    // would pass for a file name.
    if (path.empty()) fail(where, "is empty");
    // With the project in /work/shot, "../in/a.png" becomes /work/in/a.png. The path is tidied as
    // text without looking at the disk, so the file need not exist yet.
    return (path.is_absolute() ? path : baseDir / path).lexically_normal().string();
}

}  // namespace

// The offset counts from 1 and names the byte at fault, so the walk covers the bytes before it.
// For "{", a newline, a space and "x", offset 4 gives end 3 and stops one line down at column 2.
// Offset 0 stays at the start, and one past the end stops at the end. Columns count bytes, so a
// multi-byte UTF-8 character takes several.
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
    try {
        document = json::parse(text);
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
    if (!document.is_object()) fail("project", "expected a JSON object, got " + typeName(document));

    Project project;
    // nlohmann::json sorts an object's members by name, so their order in the file does not
    // matter; of several faulty members, the alphabetically first is reported.
    for (const auto& [name, value] : document.items()) {
        if (name == "input") {
            project.input = pathAt(value, name, baseDir);
        } else if (name == "output") {
            project.output = pathAt(value, name, baseDir);
        } else if (name == "fps") {
            // A number is turned back into text, 24 into "24", so that it goes through the same
            // parser as a string such as "30000/1001".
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
                const ControlName* control = findControl(controlName);
                const std::string where = "controls." + controlName;
                if (control == nullptr) fail(where, "unknown control");
                // The project keeps the pointer that findControl returned, so the entry behind it
                // has to outlive the project.
                project.controls.push_back({control, trackAt(track, control->kind, where)});
            }
        } else {
            fail(name, "unknown member");
        }
    }
    return project;
}

Project loadProject(const std::filesystem::path& file) {
    // Binary mode leaves line endings as they are, so error positions count the file's real bytes.
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw UsageError(file.string() + ": cannot open the project file");
    std::ostringstream text;
    text << stream.rdbuf();
    try {
        // Relative paths start at the project file's folder, not the working directory. A bare
        // "shot.json" has an empty parent path, and for it the two are the same.
        return parseProject(text.str(), file.parent_path());
    } catch (const UsageError& error) {
        throw UsageError(file.string() + ": " + error.what());
    }
}

}  // namespace cli
