// Image files as a frame source and sink: a still image, or one file per
// frame through a frame pattern ("shot_%04d.png"). The files themselves are
// read and written by image_read and image_write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/media/frame_io.h"
#include "pipeline/settings/media_names.h"

namespace pipeline::media {

// A still image (the same layer for every frame) or a sequence. A sequence
// lists its folder once, so that its info() holds the first and last frame
// found on disk and the first one missing between them.
std::unique_ptr<FrameSource> openImageSource(const InputSpec& input, std::uint64_t maxPixels,
                                             Warn warn);

// One file per frame (or one file for one frame), each written atomically.
std::unique_ptr<FrameSink> openImageSink(const OutputSpec& output);

// Copies pixels into a layer, reallocating it only when the size differs.
void copyInto(const ArgbPixels& pixels, refhost::Image& layer);

}  // namespace pipeline::media
