// Where our programs find the module file.
//
// Every program that loads the module (the renderer, the adapters) looks in
// the same order: a file named by the user, then the QUILTRA_PLUGIN
// environment variable, then the places where a build or an install puts the
// module relative to the program's own file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace refhost {

// The module's name in the build tree and in an install.
inline constexpr const char* ModuleFileName = "Quiltra.so";
inline constexpr const char* ModuleEnvironmentVariable = "QUILTRA_PLUGIN";

// Where an executable in bin/ finds it: the build tree's lib/ first, then an
// install's lib/quiltra/.
inline const std::filesystem::path ExecutableModulePlaces[] = {"../lib/Quiltra.so",
                                                               "../lib/quiltra/Quiltra.so"};

struct ModuleLocation {
    std::filesystem::path path;
    std::string origin;  // "--plugin", "QUILTRA_PLUGIN" or the folder searched
};

// The module to load: explicitPath when given (not checked here: loading
// reports a missing file), else $QUILTRA_PLUGIN when set and not empty,
// else the first of places (relative to binaryFolder) that exists. Throws
// refhost::Error naming every place it looked and how to name a module.
ModuleLocation locateModule(const std::optional<std::filesystem::path>& explicitPath,
                            const std::filesystem::path& binaryFolder,
                            std::span<const std::filesystem::path> places,
                            const char* explicitOptionName = "--plugin FILE");

// The folder of the executable or shared library that holds this code
// (refhost is linked statically into each program and adapter).
std::filesystem::path thisBinaryFolder();

}  // namespace refhost
