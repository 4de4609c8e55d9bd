// Our back-end libraries: the parts of the renderer that stand on large
// outside libraries (OpenImageIO, FFmpeg's, the web server), each a shared
// library of ours opened when a command first needs it, so that a command
// which never reads a movie never pays for loading FFmpeg.
//
// A back-end exports one C function, named by its BackendName, that takes
// the interface version its caller was built with and returns its interface
// object, or null when the versions differ (a back-end from another build).
#pragma once

#include <filesystem>
#include <span>

namespace pipeline::backends {

struct BackendName {
    const char* what;      // for messages: "image", "movie", "preview"
    const char* fileName;  // "libquiltra_images.so"
    const char* entry;     // the exported function
    int version;           // the interface version this build expects
};

// Opens the back-end (once per process; later calls return the same object)
// and returns its interface object. A program in bin/ finds it in the build
// tree's lib/, else in an install's lib/quiltra/. Throws RunError naming the back-end and
// the file when it is missing, cannot be loaded or is of another build.
const void* loadBackend(const BackendName& name);

// The same, looking in `folders` in turn; for the tests.
const void* loadBackendFrom(const BackendName& name,
                            std::span<const std::filesystem::path> folders);

template <typename Interface>
const Interface& backend() {
    return *static_cast<const Interface*>(loadBackend(Interface::Name));
}

}  // namespace pipeline::backends
