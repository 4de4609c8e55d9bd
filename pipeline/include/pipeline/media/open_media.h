// The one place that tells movies from images: opens the source an INPUT
// names and the sink an OUTPUT names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/media/frame_io.h"
#include "pipeline/settings/media_names.h"

namespace pipeline::media {

// What INPUT names, told from the name and, for one file, its first bytes:
// a pipe for "-", a movie by a movie container's extension or by bytes that
// no image reader takes (or that OpenImageIO would hand to FFmpeg itself, as
// one image per frame, which is not how frames are counted here), a
// sequence by a frame field, else a still. A movie's name is taken as it is;
// throws UsageError for another name with a malformed frame field.
InputSpec describeInput(const std::string& name, const std::string& format = "");

// What OUTPUT names, from its name and movie options: a pipe for "-", a
// movie by a movie container's extension or a muxer named, a sequence by a
// frame field, a looping movie by .gif, .webp or .apng without one, else one
// image. Returns the output with its kind.
OutputSpec describeOutput(OutputSpec output);

// What can be checked of an output before any frame: a movie's container,
// codec and CRF, a movie named with a frame field, movie options given for
// images. Throws UsageError.
void checkOutput(const OutputSpec& output);

struct SourceRequest {
    InputSpec input;
    std::uint64_t maxPixels = 0;
    // For a movie: see MovieInput.
    std::optional<FrameRate> rate = std::nullopt;
    bool autorotate = true;
    bool deinterlace = false;
};

// A movie or image files, as the input's kind says. Throws UsageError (a
// demuxer named for images, too) or RunError naming the input.
std::unique_ptr<FrameSource> openSource(const SourceRequest& request, Warn warn);

struct SinkRequest {
    OutputSpec output;
    FrameRate fps;
    std::optional<StreamCopyRequest> copy = std::nullopt;  // a movie's audio and subtitles
    PictureTags tags = {};                                 // a movie input's, for a movie
};

// A movie, or image files: one per frame, or one for a single frame.
std::unique_ptr<FrameSink> openSink(const SinkRequest& request, Warn warn);

// Throws UsageError when OUTPUT names one image file but more frames are to
// be written (a movie takes any number).
void checkOutputTakes(const OutputSpec& output, std::int64_t frameCount);

}  // namespace pipeline::media
