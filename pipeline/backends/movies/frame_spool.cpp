/*
 * Stores equally long frames back to back in a file that has no name, and reads them back by
 * number: frame N starts at N * frameBytes_. Spans passed in must therefore be exactly frameBytes_
 * long. Reads and writes give their own offsets, so neither depends on a shared file position, and
 * both loop because one call may move fewer bytes than asked or be interrupted by a signal.
 */
#include "frame_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipeline/errors.h"

namespace pipeline::media {
namespace {

// An unnamed file where the file system makes one; else a named one that is
// unlinked at once, which leaves the same.
int openUnnamed(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These codes are how a kernel or file system without O_TMPFILE answers. Others, such as a
    // missing folder, are returned at once with errno intact for the constructor's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = (folder / ".quiltra-frames-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

}  // namespace

FrameSpool::FrameSpool(const std::filesystem::path& folder, std::size_t frameBytes,
                       std::string where)
    : frameBytes_(frameBytes), where_(std::move(where)) {
    // open fails on an empty path, so an empty folder is taken as the current one.
    fd_ = openUnnamed(folder.empty() ? std::filesystem::path(".") : folder);
    if (fd_ < 0) {
        throw RunError(where_ + ": cannot keep the frames in " + folder.string() + ": " +
                       std::strerror(errno));
    }
}

// A constructor that throws never gets here, so fd_ is an open file.
FrameSpool::~FrameSpool() { ::close(fd_); }

void FrameSpool::append(std::span<const std::uint8_t> frame) {
    // Widened before multiplying: frame 300 of 1920x1080 at 4 bytes a pixel starts at
    // 2,488,320,000, past 32-bit range.
    const off_t at = static_cast<off_t>(frames_) * static_cast<off_t>(frameBytes_);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t wrote =
            ::pwrite(fd_, frame.data() + done, frame.size() - done, at + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (wrote <= 0) {
            // The render loop names the frame.
            throw RunError(where_ + ": cannot keep the frame for the palette: " +
                           std::strerror(wrote < 0 ? errno : ENOSPC));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Counted only once it is whole: after a failure the count still names the same slot.
    ++frames_;
}

void FrameSpool::read(std::int64_t index, std::span<std::uint8_t> frame) const {
    const off_t at = static_cast<off_t>(index) * static_cast<off_t>(frameBytes_);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t got =
            ::pread(fd_, frame.data() + done, frame.size() - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the file ended inside the frame; errno says nothing then, hence the separate
        // text.
        if (got <= 0) {
            throw RunError(where_ + ": frame " + std::to_string(index) +
                           ": cannot read back the kept frame: " +
                           (got < 0 ? std::strerror(errno) : "the file is short"));
        }
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace pipeline::media
