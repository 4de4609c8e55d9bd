/*
 * Writes a text to a hidden temporary file beside the target, syncs it, then renames it over the
 * target, so that a reader finds the old contents or the new ones but no partial file. Failures
 * throw RunError.
 */
#include "pipeline/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipeline/errors.h"

namespace pipeline {

namespace fs = std::filesystem;

void writeWholeFile(const fs::path& file, std::string_view text, std::string_view what,
                    bool executable) {
    // Appended piece by piece: GCC 12 at -O3 misreads a literal prefixed to
    // a temporary string as an overlapping copy.
    std::string hidden = ".";
    hidden += file.filename().string();
    hidden += '.';
    hidden += std::to_string(::getpid());
    hidden += ".part";
    const fs::path temporary = file.parent_path() / hidden;
    const auto failed = [&](int error) {
        ::unlink(temporary.c_str());
        throw RunError(file.string() + ": cannot write " + std::string(what) + ": " +
                       std::strerror(error));
    };
    // O_EXCL refuses a name that already exists. The failure below therefore throws without
    // failed(), whose unlink would delete a file this call did not create.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          executable ? 0777 : 0666);
    if (fd < 0)
        throw RunError(file.string() + ": cannot write " + std::string(what) + ": " +
                       std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so a full disk is reported in its place.
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            failed(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        // Saved first because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        failed(error);
    }
    if (::close(fd) != 0) failed(errno);
    if (::rename(temporary.c_str(), file.c_str()) != 0) failed(errno);
}

}  // namespace pipeline
