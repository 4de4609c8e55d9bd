// Pixels a caller owns that a render draws into, in place of an image of the
// host's own: a numpy array, another program's frame buffer.
//
// The layout is the host's images' (image.h): 8-bit ARGB pixels with
// straight colour, row y at origin + y * rowBytes, negative for bottom-up,
// each row's pixels packed. Pixels and rows start on 4-byte boundaries, as
// in the host's own images, whose kernels read whole pixels as words. The
// pixels may hold anything when a render begins: it clears them as the
// module clears its output, with the tiles that cover them.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_interface.h"

namespace refhost {

struct CallerImage {
    std::uint8_t* origin = nullptr;  // row 0
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowBytes = 0;

    ImageWorld world() const { return ImageWorld{origin, rowBytes, width, height, nullptr}; }
};

// What keeps a render from drawing a width x height frame into image, or ""
// when nothing does: another size, no pixels, rows shorter than their
// pixels, or pixels off their 4-byte boundaries.
std::string callerImageProblem(const CallerImage& image, std::int32_t width, std::int32_t height);

}  // namespace refhost
