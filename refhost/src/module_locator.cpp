#include "refhost/module_locator.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <system_error>

#include "refhost/error.h"

namespace refhost {

namespace fs = std::filesystem;

ModuleLocation locateModule(const std::optional<fs::path>& explicitPath,
                            const fs::path& binaryFolder, std::span<const fs::path> places,
                            const char* explicitOptionName) {
    if (explicitPath && !explicitPath->empty()) return {*explicitPath, "--plugin"};
    if (const char* fromEnvironment = std::getenv(ModuleEnvironmentVariable);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return {fromEnvironment, ModuleEnvironmentVariable};
    }
    std::string tried;
    for (const fs::path& place : places) {
        const fs::path candidate = (binaryFolder / place).lexically_normal();
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return {candidate, binaryFolder.string()};
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw Error(std::string("no Quiltra module found (looked for ") + tried + "; " +
                ModuleEnvironmentVariable + " is not set): name one with " + explicitOptionName +
                " or " + ModuleEnvironmentVariable + "=FILE");
}

fs::path thisBinaryFolder() {
    // The loader names a shared library by the path it was loaded from; the
    // executable has an empty name there, and /proc/self/exe is its file.
    Dl_info info{};
    link_map* object = nullptr;
    std::error_code error;
    if (dladdr1(reinterpret_cast<void*>(&thisBinaryFolder), &info,
                reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) != 0 &&
        object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0') {
        const fs::path library = fs::canonical(object->l_name, error);
        if (!error) return library.parent_path();
    }
    // Resolved, so that a symlink to quiltra elsewhere still finds the module
    // beside the real file.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : exe.parent_path();
}

}  // namespace refhost
