// Generated test images and plain pixel definitions for the host's tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>

#include "refhost/image.h"

namespace refhost {

// Supplies deterministic pictures and an exact pixel comparison for the render tests. Images are
// filled and read by x and y, so the same arguments give the same picture in either row order. The
// stream operator lives in the namespace of Pixel, where googletest finds it by argument-dependent
// lookup when an assertion fails; its casts to int print channels as numbers and not as
// characters.
inline std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(a " << int(p.a) << ", r " << int(p.r) << ", g " << int(p.g) << ", b " << int(p.b)
              << ")";
}

}  // namespace refhost

namespace refhost::test {

// A fixed pseudo-random pattern; alpha stays at least minAlpha.
inline Image noiseImage(std::int32_t w, std::int32_t h, std::uint32_t seed = 1,
                        std::uint8_t minAlpha = 1, RowOrder order = RowOrder::TopDown) {
    Image img(w, h, order);
    // Xorshift never leaves a state of 0; the added constant gives seed 0 a usable start of 12345.
    std::uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<std::uint8_t>(s & 0xFF);
    };
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // Alpha is drawn first, and the braces below evaluate their next() calls left to
            // right, so the sequence is fixed. Raising alpha to minAlpha uses up no extra draw.
            const std::uint8_t a = next();
            img.setPixel(x, y,
                         Pixel{static_cast<std::uint8_t>(a < minAlpha ? minAlpha : a), next(),
                               next(), next()});
        }
    }
    return img;
}

inline Image solidImage(std::int32_t w, std::int32_t h, Pixel p,
                        RowOrder order = RowOrder::TopDown) {
    Image img(w, h, order);
    img.fill(p);
    return img;
}

// Pixel-sized black and white squares.
inline Image checkerboard(std::int32_t w, std::int32_t h, std::int32_t cell = 1) {
    Image img(w, h);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // Integer division gives the cell's column and row, and an odd sum is white. With cell
            // 2, pixel (3, 0) is in column 1, row 0, so it is white. cell must not be 0.
            const std::uint8_t v = ((x / cell + y / cell) % 2) != 0 ? 255 : 0;
            img.setPixel(x, y, Pixel{255, v, v, v});
        }
    }
    return img;
}

// Count of pixels where a and b differ at all, and the largest channel difference.
struct Difference {
    std::int64_t pixels = 0;
    int largest = 0;
};

// Walks the size of a only and does not check b, which must be at least as large; callers assert
// the sizes first where they may differ.
inline Difference compare(const Image& a, const Image& b) {
    Difference d;
    for (std::int32_t y = 0; y < a.height(); ++y) {
        for (std::int32_t x = 0; x < a.width(); ++x) {
            const Pixel p = a.pixel(x, y), q = b.pixel(x, y);
            // The channels are promoted to int before subtracting, so 3 - 5 is -2 and counts as 2
            // instead of wrapping.
            const int m = std::max({std::abs(p.a - q.a), std::abs(p.r - q.r), std::abs(p.g - q.g),
                                    std::abs(p.b - q.b)});
            if (m > 0) ++d.pixels;
            d.largest = std::max(d.largest, m);
        }
    }
    return d;
}

}  // namespace refhost::test
