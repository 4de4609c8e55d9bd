// How a movie's frames are numbered: at one constant rate, frame N being
// the picture on screen at N / rate from the stream's start (the last one
// that starts at or before that time, as ffmpeg's fps filter with
// round=up picks it). A stream whose rate varies is numbered at its
// average rate, or at the rate asked for; a constant one at its own.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "pipeline/settings/value_text.h"

namespace pipeline::media {

struct FrameTiming {
    AVRational rate{24, 1};
    bool variable = false;  // the stream's frames are not evenly spaced
    bool asked = false;     // and the rate is the one asked for
};

// The numbering rate of a stream: `asked` applies only where the rate varies.
FrameTiming frameTiming(AVFormatContext& demuxer, AVStream& stream,
                        const std::optional<FrameRate>& asked);

// The first frame on whose time a picture starting `ticks` after the
// stream's start is on screen. Timestamps are rounded to the time base, so
// a picture within half a tick after a frame's time counts as on screen.
std::int64_t firstFrameShowing(std::int64_t ticks, AVRational timeBase, AVRational rate);

}  // namespace pipeline::media
