// Movies as a frame source, decoded with libavformat and libavcodec.
//
// Frame N is the clip's Nth frame in presentation order, counting from 0,
// found by its timestamp: a read that starts in the middle seeks to the key
// frame before and decodes forward to it. Colour is converted to 8-bit ARGB
// with the stream's own matrix and range (BT.601 limited where it says
// nothing, as ffmpeg assumes); alpha is kept where the codec carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/media/frame_io.h"
#include "pipeline/media/movie_request.h"

namespace pipeline::media {

// Throws UsageError for a file without a video stream or an unknown format
// name, RunError for a file that cannot be opened or decoded.
std::unique_ptr<FrameSource> openMovieSource(const MovieInput& input, Warn warn);

}  // namespace pipeline::media
