// Frames that show their own number, so a test can tell which frame of a
// clip it got: eight bars, white for a one bit and black for a zero, most
// significant first. Bars 16 pixels wide survive lossy codecs and 4:2:0.
#pragma once

#include <pipeline/files/argb_image.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pipeline::test {

inline constexpr int NumberBars = 8;
inline constexpr int BarWidth = 16;
inline constexpr int NumberedWidth = NumberBars * BarWidth;
inline constexpr int NumberedHeight = 32;

inline ArgbPixels numberedFrame(int number) {
    ArgbPixels image{NumberedWidth, NumberedHeight, {}};
    for (int y = 0; y < NumberedHeight; ++y) {
        for (int x = 0; x < NumberedWidth; ++x) {
            const int bit = (number >> (NumberBars - 1 - x / BarWidth)) & 1;
            const std::uint8_t level = bit ? 255 : 0;
            image.argb.insert(image.argb.end(), {255, level, level, level});
        }
    }
    return image;
}

// The number a frame shows, or -1 when a bar is neither clearly white nor
// clearly black (or the size is not a numbered frame's).
inline int numberShown(const ArgbPixels& image) {
    if (image.width != NumberedWidth || image.height != NumberedHeight) return -1;
    int number = 0;
    for (int bar = 0; bar < NumberBars; ++bar) {
        const int x = bar * BarWidth + BarWidth / 2;
        const std::size_t at =
            (static_cast<std::size_t>(NumberedHeight / 2) * NumberedWidth + x) * 4;
        const int green = image.argb[at + 2];
        if (green > 64 && green < 192) return -1;
        number = number * 2 + (green >= 192 ? 1 : 0);
    }
    return number;
}

}  // namespace pipeline::test
