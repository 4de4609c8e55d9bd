#include "frame_window.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace adapter {
namespace {

// Rows a task takes: a 1080p frame is 8 MB each way, a few tenths of a
// millisecond on one core, which ffmpeg would wait for on its one thread.
constexpr std::int32_t RowsATask = 32;

// RGBA bytes as a little-endian word are R | G << 8 | B << 16 | A << 24 and
// ARGB bytes A | R << 8 | ...: one rotation a pixel, which vectorises.
void rgbaToArgb(const std::uint8_t* from, std::uint8_t* to, std::int32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::int32_t x = 0; x < n; ++x, from += 4, to += 4) {
            std::uint32_t v;
            std::memcpy(&v, from, 4);
            v = std::rotl(v, 8);
            std::memcpy(to, &v, 4);
        }
    } else {
        for (std::int32_t x = 0; x < n; ++x, from += 4, to += 4) {
            to[0] = from[3];
            to[1] = from[0];
            to[2] = from[1];
            to[3] = from[2];
        }
    }
}

void argbToRgba(const std::uint8_t* from, std::uint8_t* to, std::int32_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::int32_t x = 0; x < n; ++x, from += 4, to += 4) {
            std::uint32_t v;
            std::memcpy(&v, from, 4);
            v = std::rotr(v, 8);
            std::memcpy(to, &v, 4);
        }
    } else {
        for (std::int32_t x = 0; x < n; ++x, from += 4, to += 4) {
            to[0] = from[1];
            to[1] = from[2];
            to[2] = from[3];
            to[3] = from[0];
        }
    }
}

template <class RowFn>
void eachRow(std::int32_t height, RowFn&& row) {
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, height, RowsATask),
                      [&](const tbb::blocked_range<std::int32_t>& r) {
                          for (std::int32_t y = r.begin(); y < r.end(); ++y) row(y);
                      });
}

}  // namespace

void readFrame(const std::uint32_t* rgba, refhost::Image& layer) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(rgba);
    const std::int32_t width = layer.width();
    eachRow(layer.height(), [&](std::int32_t y) {
        rgbaToArgb(in + static_cast<std::ptrdiff_t>(y) * width * 4, layer.row(y), width);
    });
}

void writeWindow(const refhost::Image& output, std::int32_t originX, std::int32_t originY,
                 std::int32_t width, std::int32_t height, std::uint32_t* rgba) {
    auto* out = reinterpret_cast<std::uint8_t*>(rgba);
    // The frame's pixel (x, y) is the output's (x + originX, y + originY).
    const std::int32_t x0 = std::max(0, -originX);
    const std::int32_t x1 = std::min(width, output.width() - originX);
    const std::int32_t y0 = std::max(0, -originY);
    const std::int32_t y1 = std::min(height, output.height() - originY);
    const bool inside = x0 < x1;
    eachRow(height, [&](std::int32_t y) {
        std::uint8_t* to = out + static_cast<std::ptrdiff_t>(y) * width * 4;
        // Transparent black where the output does not reach.
        if (!inside || y < y0 || y >= y1) {
            std::memset(to, 0, 4 * static_cast<std::size_t>(width));
            return;
        }
        std::memset(to, 0, 4 * static_cast<std::size_t>(x0));
        std::memset(to + 4 * static_cast<std::ptrdiff_t>(x1), 0,
                    4 * static_cast<std::size_t>(width - x1));
        argbToRgba(output.row(y + originY) + 4 * static_cast<std::ptrdiff_t>(x0 + originX),
                   to + 4 * static_cast<std::ptrdiff_t>(x0), x1 - x0);
    });
}

}  // namespace adapter
