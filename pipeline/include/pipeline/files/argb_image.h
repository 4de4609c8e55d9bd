// Images as the renderer holds them: 8-bit ARGB (alpha first) with straight
// colour, the layout the host and the module use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pipeline {

struct ArgbPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // tightly packed rows, 4 bytes a pixel
};

// A view of ARGB rows, e.g. of the host's output image.
struct ArgbView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowBytes = 0;
};

// Where the output lies relative to the input layer: output pixel (0, 0) is
// layer pixel (-originX, -originY). Formats with a data window (EXR, TIFF)
// record it, with the layer as the display window.
struct LayerPlacement {
    int originX = 0;
    int originY = 0;
    int layerWidth = 0;
    int layerHeight = 0;
};

}  // namespace pipeline
