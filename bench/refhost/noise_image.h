// The benchmarks' layer: opaque noise, the same bytes on every run, so that
// no fast path sees a flat image.
#pragma once

#include <cstdint>

#include "refhost/image.h"

namespace bench {

inline refhost::Image noiseImage(std::int32_t width, std::int32_t height) {
    refhost::Image image(width, height);
    std::uint32_t s = 0x9E3779B9u;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            image.setPixel(
                x, y,
                refhost::Pixel{255, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                               static_cast<std::uint8_t>(s >> 16)});
        }
    }
    return image;
}

}  // namespace bench
