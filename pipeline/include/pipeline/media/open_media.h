// The one place that tells movies from images: opens the source an INPUT
// names and the sink an OUTPUT names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/media/colour_text.h"
#include "pipeline/media/frame_io.h"

namespace pipeline::media {

struct SourceRequest {
    std::string input;        // "-" is standard input
    std::string inputFormat;  // a demuxer name for a stream that cannot be probed
    std::uint64_t maxPixels = 0;
};

// True for names that are movies rather than images: "-" and the usual
// movie containers' extensions.
bool isMovieName(const std::string& file);

// True for inputs read as movies: those names, and files that no image
// reader takes or that OpenImageIO would hand to FFmpeg itself (as one
// image per frame, which is not how frames are counted here).
bool isMovieInput(const std::string& file);

// A movie for "-" and movie extensions, image files otherwise. Throws
// UsageError or RunError naming the input.
std::unique_ptr<FrameSource> openSource(const SourceRequest& request, Warn warn);

struct SinkRequest {
    std::string output;  // "-" is standard output
    std::string format;  // a muxer name; empty: by the extension
    std::string codec;   // an encoder name; empty: the container's default
    std::optional<double> crf;
    Colour background;  // under frames whose codec keeps no alpha
    FrameRate fps;
    Compression compression = {};                          // of image files
    std::optional<StreamCopyRequest> copy = std::nullopt;  // a movie's audio and subtitles
};

// True for a movie output: "-", a movie extension, or a --format given.
bool isMovieOutput(const SinkRequest& request);

// Checks what can be checked before any frame: a movie's container, codec
// and CRF, and movie options given for images. Throws UsageError.
void checkSink(const SinkRequest& request);

// A movie, or image files: one per frame, or one for a single frame.
std::unique_ptr<FrameSink> openSink(const SinkRequest& request, Warn warn);

// Throws UsageError when OUTPUT names one image file but more frames are to
// be written (a movie takes any number).
void checkOutputTakes(const std::string& output, std::int64_t frameCount);

}  // namespace pipeline::media
