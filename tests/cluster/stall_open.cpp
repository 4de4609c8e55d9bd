// Preloaded into the processes of a test job: opening the file that
// QUILTRA_TEST_STALL_OPEN names never returns, as on a hung file server, so
// that a task is held midway until it is cancelled. A file renamed onto the
// name that QUILTRA_TEST_LOSE_RENAME gives is lost though the rename
// succeeds, as when a node's writes never reach the server that the submit
// host reads. Every other open and rename goes to the C library as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void stallOn(const char* path) {
    const char* name = std::getenv("QUILTRA_TEST_STALL_OPEN");
    if (name == nullptr || *name == '\0' || path == nullptr || std::strcmp(path, name) != 0) return;
    for (;;) ::pause();  // signals are handled and the wait goes on, until SIGKILL
}

template <typename Function>
Function next(const char* symbol) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    stallOn(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    stallOn(path);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    stallOn(path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder, path, flags, mode);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    const char* lost = std::getenv("QUILTRA_TEST_LOSE_RENAME");
    if (lost != nullptr && *lost != '\0' && to != nullptr && std::strcmp(to, lost) == 0) {
        return ::unlink(from);
    }
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

// What _FORTIFY_SOURCE builds call instead of open.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    stallOn(path);
    static const auto real = next<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    stallOn(path);
    static const auto real = next<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

}  // extern "C"
