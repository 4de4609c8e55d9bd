// The other streams of a movie input (audio, subtitles), copied unchanged
// into a movie output and trimmed to the rendered frames at packet accuracy:
// an audio packet is kept when some of its samples lie within the frames'
// time (the muxer hides those before, as it hides an encoder's priming),
// any other when it starts within it. Audio that the
// container cannot hold is converted to its usual codec instead (see
// audio_transcode.h), trimmed to the sample. A stream with nothing within
// the frames is left out, whatever the container.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_transcode.h"
#include "av_handles.h"
#include "pipeline/media/frame_io.h"

namespace pipeline::media {

class StreamCopy {
  public:
    // Opens the input and adds to `muxer` each of its audio and subtitle
    // streams that has something within the frames: copied where the
    // container can hold it, audio converted where it cannot (with a note);
    // warns of the others. The frames are the input's as its source numbers
    // them, at `rate`. Throws RunError naming the input, or the output when
    // the audio's encoder is missing or fails to open.
    StreamCopy(const StreamCopyRequest& request, AVRational rate, AVFormatContext& muxer,
               const std::string& outputName, const Warn& warn);
    ~StreamCopy();

    bool empty() const { return copied_ == 0; }

    // Writes the packets that start before the end of this many output frames.
    void copyUntil(std::int64_t outputFrames);
    // Writes the rest, up to the end of the last frame.
    void copyRest();

  private:
    enum class Kept { No, Copied, Converted };

    void copyBefore(std::int64_t endMicroseconds);
    // The seek that starts the reading of the frames' time.
    void seekToStart(AVFormatContext& demuxer) const;
    // Which of the kept streams have a packet within the frames' time.
    std::vector<bool> withinFrames(const std::vector<Kept>& kept) const;

    std::string input_;
    std::string output_;
    AVFormatContext& muxer_;
    InputFormat demuxer_;
    Packet packet_;
    std::vector<int> outputIndex_;                            // by input stream; -1: not copied
    std::vector<std::unique_ptr<AudioTranscode>> converted_;  // by input stream
    int copied_ = 0;
    AVRational rate_{24, 1};
    std::int64_t start_ = 0;   // microseconds of the input: the first frame's
    std::int64_t end_ = 0;     // and the end of the last
    bool converting_ = false;  // some audio is converted
    bool seek_ = false;        // the frames start after the input's start
    bool pending_ = false;     // packet_ holds one read past the last limit
    bool ended_ = false;
};

}  // namespace pipeline::media
