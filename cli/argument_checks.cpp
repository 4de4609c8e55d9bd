/*
 * Checks the command line as typed and words its errors for the user, partly on the raw words and
 * partly on what CLI11 has parsed. argumentsOf splits argv and finds the command;
 * checkSwitchValues, unknownOption and unknownCommand then work from that result, so it has to be
 * built first. The words are views into argv, which must outlive them. Some checks throw
 * UsageError, while others return a message and leave its use to the caller.
 */
#include "argument_checks.h"

#include <controls/closest_name.h>
#include <controls/control_table.h>
#include <pipeline/errors.h>
#include <pipeline/settings/keyframe_syntax.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace cli {

using pipeline::parseTrack;
using pipeline::UsageError;
using pipeline::ValueKind;

namespace fs = std::filesystem;

// from_chars takes no sign for an unsigned type, so "-5" and "+5" both fail here instead of
// wrapping. "12x" stops before the end of the text, a number past 64 bits sets error, and "0"
// fails the last test.
std::string wholeNumberAboveZero(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && value > 0) return {};
    return "expected a whole number above 0, got \"" + text + "\"";
}

void refuseEmptyValues(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        // Options that take no value have a maximum size or count of 0 and are passed over.
        if (!option->nonpositional() || option->get_type_size_max() == 0 ||
            option->get_expected_max() == 0) {
            continue;
        }
        for (const std::string& value : option->results()) {
            if (value.empty()) {
                throw UsageError(option->get_name() + ": expected a value, got an empty text");
            }
        }
    }
}

void checkLocaleFile(const std::string& locale) {
    std::error_code error;
    const auto status = fs::status(locale, error);
    // A path that doesn't exist, or whose status can't be read, passes: this check refuses just
    // what is there and is not a regular file. Links are followed, so a link to a folder is
    // refused too.
    if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
        throw UsageError(
            "--locale: \"" + locale + "\" is " +
            (fs::is_directory(status) ? "a folder, not a file" : "not a regular file"));
    }
}

Arguments argumentsOf(int argc, const char* const* argv, const CLI::App& app) {
    Arguments args;
    for (int i = 1; i < argc; ++i) args.all.emplace_back(argv[i]);
    // all.size() stands for "no command found" and stays so unless a name matches below.
    args.commandAt = args.all.size();
    for (std::size_t i = 0; i < args.all.size(); ++i) {
        if (args.all[i].starts_with('-')) continue;
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == args.all[i]) args.commandAt = i;
        }
        // The first word without a leading dash decides, whether or not it names a command; later
        // words are not tried.
        break;
    }
    return args;
}

void checkSwitchValues(const Arguments& args) {
    // Stops one short of the end because each step looks at the following word. With no command,
    // commandAt + 1 is already past the end and nothing is checked.
    for (std::size_t i = args.commandAt + 1; i + 1 < args.all.size(); ++i) {
        if (args.all[i] == "--") return;
        if (!args.all[i].starts_with("--")) continue;
        const controls::Control* control = controls::find(args.all[i].substr(2));
        if (control == nullptr || control->kind != ValueKind::Switch) continue;
        // parseTrack serves as the test: if the next word reads as a switch value, as in
        // "--mirror-edges on", the user meant it as one. A throw is the harmless case here.
        try {
            parseTrack(args.all[i + 1], ValueKind::Switch);
        } catch (const UsageError&) {
            continue;  // a bare switch followed by a file name or another option
        }
        const std::string option(args.all[i]);
        throw UsageError(option + " takes its value after '=': write " + option + "=" +
                         std::string(args.all[i + 1]));
    }
}

namespace {

// The options whose last word is `name` (--tile-width and --output-width
// for "width"), as "--a or --b"; empty for none.
std::string optionsEndingIn(const std::string& name, const std::vector<std::string>& known) {
    std::vector<std::string> found;
    for (const std::string& option : known) {
        // The dash in front keeps to whole words: "width" matches "tile-width", but "idth" does
        // not. An option equal to the name is left out by the size test.
        if (option.size() > name.size() && option.ends_with("-" + name)) found.push_back(option);
    }
    std::string text;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Three matches read "--a, --b or --c": nothing before the first, " or " before the last,
        // a comma between.
        text += i == 0 ? "" : i + 1 == found.size() ? " or " : ", ";
        text += "--" + found[i];
    }
    return text;
}

}  // namespace

// Returns at the first unknown option, or nullopt if there is none. A near spelling is suggested
// first; the match on the last word is tried after that.
std::optional<std::string> unknownOption(const Arguments& args, const CLI::App& command) {
    std::vector<std::string> known;
    for (const CLI::Option* option : command.get_options()) {
        for (const auto& name : option->get_lnames()) known.push_back(name);
    }
    // With no command on the line, the scan covers all the words instead of those after the
    // command.
    const std::size_t first = args.commandAt < args.all.size() ? args.commandAt + 1 : 0;
    for (std::size_t i = first; i < args.all.size(); ++i) {
        const std::string_view arg = args.all[i];
        if (arg == "--") break;
        // Other tools' habits, answered in our terms.
        if (arg == "-i" || arg == "-o") {
            return "unknown option " + std::string(arg) +
                   ": INPUT and OUTPUT are plain arguments, as in quiltra render in.png "
                   "out.png";
        }
        if (arg == "-y") return "unknown option -y: quiltra always replaces an output";
        // "-5" and "-12.5" are values, not options.
        if (!arg.starts_with("--") || arg.size() < 3) continue;
        // For "--tilewidth=50" this leaves "tilewidth". Without '=', find gives npos, and the huge
        // count that results is cut to the end of the text.
        const std::string name(arg.substr(2, arg.find('=') - 2));
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        std::string message = "unknown option --" + name;
        if (const auto near = controls::closestName(name, known)) {
            message += "; did you mean --" + *near + "?";
        } else if (const std::string part = optionsEndingIn(name, known); !part.empty()) {
            message += "; did you mean " + part + "?";
        }
        return message;
    }
    return std::nullopt;
}

std::optional<std::string> unknownCommand(const Arguments& args, const CLI::App& app) {
    if (args.commandAt < args.all.size()) return std::nullopt;
    const auto given = std::find_if(args.all.begin(), args.all.end(),
                                    [](std::string_view arg) { return !arg.starts_with('-'); });
    if (given == args.all.end()) return std::nullopt;
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        // CLI11 hides a command whose group is empty from its help, so such a command is not
        // suggested either.
        if (!command->get_group().empty()) names.push_back(command->get_name());
    }
    std::string message = "unknown command \"" + std::string(*given) + "\"";
    if (const auto near = controls::closestName(*given, names)) {
        message += "; did you mean " + *near + "?";
    }
    return message;
}

std::string pluginIn(const Arguments& args) {
    for (std::size_t i = 0; i < args.all.size(); ++i) {
        // The first --plugin with a value wins. A bare "--plugin" as the last word has no value
        // and is passed over.
        if (args.all[i] == "--plugin" && i + 1 < args.all.size()) {
            return std::string(args.all[i + 1]);
        }
        if (args.all[i].starts_with("--plugin=")) return std::string(args.all[i].substr(9));
    }
    return "";
}

}  // namespace cli
