// Owned test images with an ImageWorld view, in either row direction and
// with optional row padding, and a generated pattern that names each pixel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/host_interface.h"

namespace quiltra::test {

// A pixel value unique to (x, y) for the sizes used in tests; the last byte
// marks it as image content, so padding (0xEE) is told apart.
inline std::array<std::uint8_t, 4> patternPixel(std::int32_t x, std::int32_t y) {
    return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
            static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4)), 0xA5};
}

inline constexpr std::uint8_t PaddingByte = 0xEE;

class TestImage {
  public:
    // bottomUp: rows run upward in memory (negative rowBytes).
    TestImage(std::int32_t width, std::int32_t height, bool bottomUp = false,
              std::int32_t paddingBytes = 0)
        : stride_(4 * width + paddingBytes),
          bytes_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height),
                 PaddingByte) {
        world_.width = width;
        world_.height = height;
        world_.rowBytes = bottomUp ? -stride_ : stride_;
        world_.data = bytes_.data();
        if (bottomUp && height > 0) {
            world_.data += static_cast<std::ptrdiff_t>(height - 1) * stride_;
        }
        world_.hostPrivate = nullptr;
    }

    ImageWorld* world() { return &world_; }

    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return world_.data + static_cast<std::ptrdiff_t>(y) * world_.rowBytes + 4 * x;
    }
    std::array<std::uint8_t, 4> pixel(std::int32_t x, std::int32_t y) {
        const std::uint8_t* p = at(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    void setPixel(std::int32_t x, std::int32_t y, std::array<std::uint8_t, 4> value) {
        std::uint8_t* p = at(x, y);
        for (std::size_t i = 0; i < value.size(); ++i) {
            p[i] = value[i];
        }
    }
    void fillPattern() {
        for (std::int32_t y = 0; y < world_.height; ++y) {
            for (std::int32_t x = 0; x < world_.width; ++x) {
                setPixel(x, y, patternPixel(x, y));
            }
        }
    }
    // Every byte of every row's padding still holds PaddingByte.
    bool paddingIntact() {
        for (std::int32_t y = 0; y < world_.height; ++y) {
            for (std::int32_t i = 4 * world_.width; i < stride_; ++i) {
                if (at(0, y)[i] != PaddingByte) {
                    return false;
                }
            }
        }
        return true;
    }

  private:
    std::int32_t stride_;
    std::vector<std::uint8_t> bytes_;
    ImageWorld world_{};
};

}  // namespace quiltra::test
