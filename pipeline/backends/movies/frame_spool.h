// Frames kept on disk until every one is in, for an encoder that needs a
// second pass over them (GIF's palette is made from all the frames): memory
// holds one frame however long the clip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pipeline::media {

class FrameSpool {
  public:
    // An unnamed file in `folder` (beside the output, so the frames take
    // the room the user gave it, not a memory-backed /tmp): the system
    // removes it when it is closed, however the program ends. Frames are
    // `frameBytes` long. Throws RunError naming `where`.
    FrameSpool(const std::filesystem::path& folder, std::size_t frameBytes, std::string where);
    ~FrameSpool();
    FrameSpool(const FrameSpool&) = delete;
    FrameSpool& operator=(const FrameSpool&) = delete;

    // Keeps the next frame. Throws RunError (a full disk) naming `where`, not
    // the frame: the caller's caller names it.
    void append(std::span<const std::uint8_t> frame);
    std::int64_t frames() const { return frames_; }
    // Frame `index` (0 to frames() - 1) back into `frame`. Throws RunError.
    void read(std::int64_t index, std::span<std::uint8_t> frame) const;

  private:
    int fd_ = -1;
    std::size_t frameBytes_;
    std::int64_t frames_ = 0;
    std::string where_;
};

}  // namespace pipeline::media
