/*
 * Gives a library file-like calls over a descriptor and keeps the first write error until the end.
 * Sequential reads and writes go through the positioned ones with an offset kept here, so the
 * descriptor's own offset plays no part. The owner has to call finish() to learn whether the data
 * was stored: the destructor closes the file but drops any error.
 */
#include "pipeline/files/checked_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pipeline {

CheckedFile::CheckedFile(int fd) : fd_(fd) {}

CheckedFile::~CheckedFile() {
    if (fd_ >= 0) ::close(fd_);
}

void CheckedFile::fail(int error) {
    // Later errors are mostly consequences, so the first one stays. Zero means no failure here,
    // hence EIO in its place.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool CheckedFile::seek(std::int64_t offset) {
    if (offset < 0) return false;
    position_ = offset;
    return true;
}

std::size_t CheckedFile::pwrite(const void* buffer, std::size_t size, std::int64_t offset) {
    if (offset < 0) return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    // After a failure nothing more is written, but the library is told
    // that everything was, so that it finishes without a path of its own.
    while (error_ == 0 && done < size) {
        const ssize_t n = ::pwrite(fd_, bytes + done, size - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            fail(n < 0 ? errno : ENOSPC);  // 0 bytes written: the disk took no more
        }
    }
    // The furthest end asked for, even after a failure: 10 bytes at 0 and then 4 at 2 leave it at
    // 10.
    end_ = std::max(end_, offset + static_cast<std::int64_t>(size));
    return size;
}

std::size_t CheckedFile::write(const void* buffer, std::size_t size) {
    const std::size_t written = pwrite(buffer, size, position_);
    position_ += static_cast<std::int64_t>(written);
    return written;
}

// The end of the file and a read error both give a short count, and neither is recorded as a
// failure.
std::size_t CheckedFile::pread(void* buffer, std::size_t size, std::int64_t offset) {
    if (offset < 0 || fd_ < 0) return 0;
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, bytes + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

std::size_t CheckedFile::read(void* buffer, std::size_t size) {
    const std::size_t got = pread(buffer, size, position_);
    position_ += static_cast<std::int64_t>(got);
    return got;
}

std::string CheckedFile::finish() {
    if (fd_ >= 0) {
        // Some file systems report a full disk only when the data is flushed.
        if (error_ == 0 && ::fsync(fd_) != 0) fail(errno);
        if (::close(fd_) != 0 && errno != EINTR) fail(errno);
        // Keeps the destructor from closing the descriptor again; a second finish() just returns
        // the same result.
        fd_ = -1;
    }
    return failure();
}

std::string CheckedFile::failure() const { return error_ != 0 ? std::strerror(error_) : ""; }

}  // namespace pipeline
