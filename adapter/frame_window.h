// Pixels between a host's RGBA frame and the reference host's images.
//
// frei0r and MLT hand RGBA bytes with straight colour; the host's images are ARGB,
// also straight. The effect's output is centred on the layer, so the frame
// shows the output's window over the layer: what lies outside a smaller
// output is transparent black, what lies beyond the frame of a larger one
// is cropped away.
#pragma once

#include <refhost/image.h>

#include <cstdint>

namespace adapter {

// Fills layer (already of the frame's size) from RGBA pixels.
void readFrame(const std::uint32_t* rgba, refhost::Image& layer);

// Writes the frame-sized window of output whose top-left lies at (originX,
// originY) in the output's pixels: where the layer's top-left is.
void writeWindow(const refhost::Image& output, std::int32_t originX, std::int32_t originY,
                 std::int32_t width, std::int32_t height, std::uint32_t* rgba);

}  // namespace adapter
