// What is wrong with a command line as typed, said the way a user meant it:
// the option or command that was probably meant, a switch given its value
// after a space, an empty value, a number CLI11 would misread.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// CLI11 reads "-5" into an unsigned number as a huge one: a check that
// takes whole numbers above 0 only (empty when the text is one).
std::string wholeNumberAboveZero(const std::string& text);

// An option given an empty value ("--frames ''") would read as not given
// at all: throws pipeline::UsageError instead. Switches and positional
// arguments are left out.
void refuseEmptyValues(const CLI::App& command);

// The locale file is read to its end: a folder or a device is no such file.
void checkLocaleFile(const std::string& locale);

// The arguments after the program's name, and where the command is.
struct Arguments {
    std::vector<std::string_view> all;  // argv[1..]
    std::size_t commandAt = 0;          // index in all of the command's name, or all.size()
};

Arguments argumentsOf(int argc, const char* const* argv, const CLI::App& app);

// A switch written with its value after a space ("--mirror-edges on") would
// take the value as a file name: throws pipeline::UsageError saying how to
// write it instead.
void checkSwitchValues(const Arguments& args);

// "--tilewidth" or "--tilewidth=50": the first option the command does not
// know, with the known one it was probably meant to be.
std::optional<std::string> unknownOption(const Arguments& args, const CLI::App& command);

// "quiltra rendr ...": the command it was probably meant to be.
std::optional<std::string> unknownCommand(const Arguments& args, const CLI::App& app);

// The --plugin given anywhere on the line, for help printed before it is parsed.
std::string pluginIn(const Arguments& args);

}  // namespace cli
