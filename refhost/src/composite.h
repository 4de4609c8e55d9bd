// Transfer modes: how a premultiplied rendering is laid onto straight-colour
// destination pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/host_interface.h"
#include "refhost/image.h"

namespace refhost::detail {

// A premultiplied sample in raw units: a in [0, 255], each colour c * a with
// c in [0, 255]. Straight colour is colour / a.
struct Premul {
    float a = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

inline Premul premultiply(const Pixel& p) {
    const float a = p.a;
    return Premul{a, p.r * a, p.g * a, p.b * a};
}

inline std::uint8_t roundByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

inline Pixel unpremultiply(float a, float r, float g, float b, std::uint8_t alpha) {
    if (!(a > 1e-6f)) return Pixel{alpha, 0, 0, 0};
    const float inv = 1.0f / a;
    return Pixel{alpha, roundByte(r * inv), roundByte(g * inv), roundByte(b * inv)};
}

// How alpha add rounds its alpha. Partial coverages that sum to one, laid
// down one after another in 8 bits, must reach 255 or abutting tiles would
// show a seam: where a rendering covers a pixel only partly, alpha rounds up
// (within a small tolerance). Everywhere else it rounds to nearest, so that
// the inside of a tile carries no bias.
enum class AlphaRounding { Nearest, Up };
inline constexpr float AlphaAddTolerance = 0.02f;

inline bool isKnownTransferMode(std::int32_t mode) {
    return mode == TransferCopy || mode == TransferOver || mode == TransferAlphaAdd;
}

// Lays s, scaled by weight (1/N for N averaged renderings, times opacity),
// onto d by the transfer mode.
inline __attribute__((always_inline)) void compositePixel(std::int32_t mode, Premul s, float weight,
                                                          Pixel& d, AlphaRounding rounding) {
    s.a *= weight;
    s.r *= weight;
    s.g *= weight;
    s.b *= weight;
    const Premul dp = premultiply(d);
    switch (mode) {
        case TransferCopy:
            d = unpremultiply(s.a, s.r, s.g, s.b, roundByte(s.a));
            break;
        case TransferOver: {
            const float keep = 1.0f - s.a / 255.0f;
            const float a = s.a + dp.a * keep;
            d = unpremultiply(a, s.r + dp.r * keep, s.g + dp.g * keep, s.b + dp.b * keep,
                              roundByte(a));
            break;
        }
        default: {  // TransferAlphaAdd; callers check the mode first
            const float a = s.a + dp.a;
            const std::uint8_t alpha = rounding == AlphaRounding::Up
                                           ? static_cast<std::uint8_t>(std::clamp(
                                                 std::ceil(a - AlphaAddTolerance), 0.0f, 255.0f))
                                           : roundByte(a);
            // The colour is the alpha-weighted mean even where the alpha saturates.
            d = unpremultiply(a, s.r + dp.r, s.g + dp.g, s.b + dp.b, alpha);
            break;
        }
    }
}

// A row of premultiplied float samples (a, r, g, b per pixel), each scaled
// by weight, laid onto d. The mode is fixed per row so the loop carries no
// dispatch.
template <std::int32_t Mode, AlphaRounding Rounding>
void compositeRowAs(const float* src, float weight, Pixel* d, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const float* p = src + 4 * static_cast<std::ptrdiff_t>(i);
        if (Mode == TransferAlphaAdd && p[0] == 0.0f) continue;  // adds nothing
        compositePixel(Mode, Premul{p[0], p[1], p[2], p[3]}, weight, d[i], Rounding);
    }
}

inline void compositeRow(std::int32_t mode, const float* src, float weight, Pixel* d,
                         std::int32_t n, AlphaRounding rounding) {
    switch (mode) {
        case TransferCopy:
            compositeRowAs<TransferCopy, AlphaRounding::Nearest>(src, weight, d, n);
            break;
        case TransferOver:
            compositeRowAs<TransferOver, AlphaRounding::Nearest>(src, weight, d, n);
            break;
        default:
            if (rounding == AlphaRounding::Up) {
                compositeRowAs<TransferAlphaAdd, AlphaRounding::Up>(src, weight, d, n);
            } else {
                compositeRowAs<TransferAlphaAdd, AlphaRounding::Nearest>(src, weight, d, n);
            }
            break;
    }
}

// Alpha add of whole source pixels at full opacity. A transparent source
// adds nothing, and onto a transparent pixel the sum is the source itself,
// so only overlaps pay for the blend. The sums are whole, so they need no
// rounding.
inline void alphaAddRow(const Pixel* s, Pixel* d, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        if (s[i].a == 0) continue;
        if (d[i].a == 0) {
            d[i] = s[i];
        } else {
            compositePixel(TransferAlphaAdd, premultiply(s[i]), 1.0f, d[i], AlphaRounding::Nearest);
        }
    }
}

}  // namespace refhost::detail
