// Preloaded into quiltra: a file written whose path holds the text that
// QUILTRA_TEST_FAIL_FLUSH gives fails when it is flushed, as on file
// systems that take writes into a cache and find the disk full (or the
// server gone) only then. QUILTRA_TEST_FAIL_AT says where: "fsync" (and
// fdatasync), failing with ENOSPC, or "close", failing with EIO; the close
// still closes the descriptor, as Linux does whatever it returns; or
// "interrupt-at-read": the first read back from such a file (open for
// writing too, as the GIF's kept frames are) raises SIGINT first, as a
// Ctrl-C in the middle of the palette pass. Every other call goes to the C
// library as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename Function>
Function next(const char* symbol) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// Whether a failure is asked for at `call` on this descriptor: open for
// writing, on a file whose path holds the text.
bool failsAt(const char* call, int fd) {
    const char* text = std::getenv("QUILTRA_TEST_FAIL_FLUSH");
    const char* at = std::getenv("QUILTRA_TEST_FAIL_AT");
    if (text == nullptr || *text == '\0' || at == nullptr || std::strcmp(at, call) != 0) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return std::strstr(path, text) != nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t bytes, off_t at) {
    static bool raised = false;
    if (!raised && failsAt("interrupt-at-read", fd)) {
        raised = true;
        ::kill(::getpid(), SIGINT);
    }
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return real(fd, buffer, bytes, at);
}

__attribute__((visibility("default"))) int fsync(int fd) {
    if (failsAt("fsync", fd)) {
        errno = ENOSPC;
        return -1;
    }
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd) {
    if (failsAt("fsync", fd)) {
        errno = ENOSPC;
        return -1;
    }
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

__attribute__((visibility("default"))) int close(int fd) {
    const bool fails = failsAt("close", fd);
    static const auto real = next<int (*)(int)>("close");
    const int result = real(fd);
    if (!fails || result != 0) return result;
    errno = EIO;
    return -1;
}

}  // extern "C"
