// The other streams of a movie input (audio, subtitles), copied unchanged
// into a movie output and trimmed to the rendered frames at packet accuracy:
// a packet is kept when it starts within the frames' time.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>
#include <vector>

#include "av_handles.h"
#include "pipeline/media/frame_io.h"

namespace pipeline::media {

class StreamCopy {
  public:
    // Opens the input and adds to `muxer` each of its audio and subtitle
    // streams that the container can hold; warns of those it cannot. The
    // frames are the input's as its source numbers them, at `rate`.
    // Throws RunError naming the input.
    StreamCopy(const StreamCopyRequest& request, AVRational rate, AVFormatContext& muxer,
               const std::string& outputName, const Warn& warn);

    bool empty() const { return copied_ == 0; }

    // Writes the packets that start before the end of this many output frames.
    void copyUntil(std::int64_t outputFrames);
    // Writes the rest, up to the end of the last frame.
    void copyRest();

  private:
    void copyBefore(std::int64_t endMicroseconds);

    std::string input_;
    std::string output_;
    AVFormatContext& muxer_;
    InputFormat demuxer_;
    Packet packet_;
    std::vector<int> outputIndex_;  // by input stream; -1: not copied
    int copied_ = 0;
    AVRational rate_{24, 1};
    std::int64_t start_ = 0;  // microseconds of the input: the first frame's
    std::int64_t end_ = 0;    // and the end of the last
    bool pending_ = false;    // packet_ holds one read past the last limit
    bool ended_ = false;
};

}  // namespace pipeline::media
