/*
 * Loads a back-end's shared library at run time and hands out the interface pointer that its entry
 * function returns. loadBackend derives the folders from the running binary's own, loadBackendFrom
 * keeps one pointer per file name, and open searches the folders in order. A failed search or load
 * leaves as a RunError.
 */
#include "pipeline/backends/backend_library.h"

#include <dlfcn.h>
#include <refhost/module_locator.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "pipeline/errors.h"

namespace pipeline::backends {
namespace {

namespace fs = std::filesystem;

using Entry = const void* (*)(int version);

[[noreturn]] void failToLoad(const BackendName& name, const std::string& why) {
    throw RunError(std::string("the ") + name.what + " back-end " + why);
}

const void* open(const BackendName& name, std::span<const fs::path> folders) {
    std::string tried;
    for (const fs::path& folder : folders) {
        const fs::path file = (folder / name.fileName).lexically_normal();
        std::error_code error;
        // With the error_code overload, a folder that cannot be examined counts as lacking the
        // file instead of throwing.
        if (!fs::exists(file, error)) {
            tried += (tried.empty() ? "" : ", ") + file.string();
            continue;
        }
        // Kept for the life of the process: its objects live as long as that.
        void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        // The first file found decides: if it fails here or below, later folders are not tried.
        if (library == nullptr) {
            const char* why = ::dlerror();
            failToLoad(name,
                       "cannot be loaded: " + std::string(why != nullptr ? why : file.string()));
        }
        const auto entry = reinterpret_cast<Entry>(::dlsym(library, name.entry));
        if (entry == nullptr) {
            failToLoad(name, file.string() + " is not one: it has no " + name.entry);
        }
        // A null return means the library does not offer the interface at this version.
        const void* interface = entry(name.version);
        if (interface == nullptr) {
            failToLoad(name, file.string() + " is from another build of quiltra");
        }
        return interface;
    }
    failToLoad(name, std::string("is missing: no ") + name.fileName + " in " +
                         (tried.empty() ? "any folder" : tried) + " (reinstall quiltra)");
}

}  // namespace

const void* loadBackendFrom(const BackendName& name, std::span<const fs::path> folders) {
    // Loaded once: a failure is not kept, so the message repeats where asked.
    static std::mutex mutex;
    static std::map<std::string, const void*> loaded;
    // Held through open() too, so threads asking at once load a library once.
    const std::lock_guard lock(mutex);
    if (const auto found = loaded.find(name.fileName); found != loaded.end()) return found->second;
    const void* interface = open(name, folders);
    loaded.emplace(name.fileName, interface);
    return interface;
}

const void* loadBackend(const BackendName& name) {
    const fs::path binary = refhost::thisBinaryFolder();
    std::vector<fs::path> folders;
    // From /usr/bin these become /usr/lib, then /usr/lib/quiltra, once open() has normalised the
    // path.
    for (const char* place : {"../lib", "../lib/quiltra"}) folders.push_back(binary / place);
    return loadBackendFrom(name, folders);
}

}  // namespace pipeline::backends
