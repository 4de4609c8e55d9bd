#include "frame_window.h"

#include <algorithm>
#include <cstring>

namespace adapter {

void readFrame(const std::uint32_t* rgba, refhost::Image& layer) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(rgba);
    const std::int32_t width = layer.width();
    for (std::int32_t y = 0; y < layer.height(); ++y) {
        std::uint8_t* row = layer.row(y);
        const std::uint8_t* from = in + static_cast<std::ptrdiff_t>(y) * width * 4;
        for (std::int32_t x = 0; x < width; ++x, row += 4, from += 4) {
            row[0] = from[3];
            row[1] = from[0];
            row[2] = from[1];
            row[3] = from[2];
        }
    }
}

void writeWindow(const refhost::Image& output, std::int32_t originX, std::int32_t originY,
                 std::int32_t width, std::int32_t height, std::uint32_t* rgba) {
    auto* out = reinterpret_cast<std::uint8_t*>(rgba);
    std::memset(out, 0, static_cast<std::size_t>(width) * height * 4);
    // The frame's pixel (x, y) is the output's (x + originX, y + originY).
    const std::int32_t x0 = std::max(0, -originX);
    const std::int32_t x1 = std::min(width, output.width() - originX);
    const std::int32_t y0 = std::max(0, -originY);
    const std::int32_t y1 = std::min(height, output.height() - originY);
    for (std::int32_t y = y0; y < y1; ++y) {
        const std::uint8_t* from =
            output.row(y + originY) + 4 * static_cast<std::ptrdiff_t>(x0 + originX);
        std::uint8_t* to = out + (static_cast<std::ptrdiff_t>(y) * width + x0) * 4;
        for (std::int32_t x = x0; x < x1; ++x, from += 4, to += 4) {
            to[0] = from[1];
            to[1] = from[2];
            to[2] = from[3];
            to[3] = from[0];
        }
    }
}

}  // namespace adapter
