// Which container, codec and pixel format a movie output is written with.
//
// The container follows the file's extension (or --format); each has a
// default codec: .mp4 H.264 4:2:0 at CRF 18, .mov ProRes 4444 with alpha,
// .mkv FFV1 with alpha (lossless), .webm VP9 with alpha, a pipe NUT with
// uncompressed ARGB; the looping .gif (a palette of the frames' colours,
// see gif_palette.h), .webp (lossless, with alpha) and .apng (RGBA). --codec and --crf choose
// otherwise, by ffmpeg's names.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <optional>
#include <string>

#include "pipeline/media/movie_request.h"

namespace pipeline::media {

struct EncoderChoice {
    const AVOutputFormat* container = nullptr;
    const AVCodec* codec = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    bool alpha = false;  // the pixel format keeps alpha
    // YUV in JPEG's full range and BT.601 matrix, the only YUV that mjpeg
    // writes; else limited-range BT.709.
    bool jpegYuv = false;
    std::optional<double> crf;  // the CRF to set, given or the default
    std::string profile;        // the encoder's profile to set; empty: none
    // The frames are made BGRA and mapped to one palette made from them all
    // once the last is in (GIF); `pixelFormat` is then the codec's PAL8.
    bool palette = false;
};

// Throws UsageError naming the option at fault: an unknown format or codec,
// a codec the container cannot hold (the message lists those it can), a
// CRF the codec does not take or out of its range.
EncoderChoice chooseEncoder(const EncoderRequest& request);

}  // namespace pipeline::media
