// The one place that tells movies from images: opens the source an INPUT
// names and the sink an OUTPUT names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame_io.h"

namespace cli::media {

struct SourceRequest {
    std::string input;        // "-" is standard input
    std::string inputFormat;  // a demuxer name for a stream that cannot be probed
    std::uint64_t maxPixels = 0;
};

// True for names that are movies rather than images: "-" and the usual
// movie containers' extensions.
bool isMovieName(const std::string& file);

// A movie for "-" and movie extensions, image files otherwise. Throws
// UsageError or RunError naming the input.
std::unique_ptr<FrameSource> openSource(const SourceRequest& request, Warn warn);

// Image files for now: one per frame, or one for a single frame.
std::unique_ptr<FrameSink> openSink(const std::string& output);

// Throws UsageError when OUTPUT names one image file but more frames are to
// be written.
void checkOutputTakes(const std::string& output, std::int64_t frameCount);

}  // namespace cli::media
