// Movies as a frame sink, encoded with libavcodec and written with
// libavformat, to a file (atomically, through a temporary beside it) or to
// standard output.
//
// Frames whose codec keeps no alpha are composited over a background colour,
// never stripped of alpha, which would show the colour of transparent
// pixels. A codec that subsamples chroma gets even sizes: an odd frame is
// padded by a row or column of background, with a warning. The stream is
// tagged with the matrix, range and primaries it is written in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "movie_codecs.h"
#include "pipeline/media/colour_text.h"
#include "pipeline/media/frame_io.h"
#include "pipeline/media/movie_request.h"

namespace pipeline::media {

// Checks the request at once (see chooseEncoder); the file is created with
// the first frame. Throws UsageError or RunError naming the output.
std::unique_ptr<FrameSink> openMovieSink(const MovieOutput& output, Warn warn);

}  // namespace pipeline::media
