#include "resize_copy.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "composite.h"
#include "pixel_lanes.h"
#include "refhost/error.h"
#include "row_kernels.h"

#if REFHOST_X86_DISPATCH
#include <immintrin.h>
#endif

namespace refhost::detail {
namespace {

// Output i of the horizontal pass, read straight from the bytes: a byte
// converts to float exactly, so this is the sum of the row made floats.
inline void resizePixel(float* out, const Pixel* source, const FilterPlan& px, std::int32_t i) {
    const float* w = px.weights.data() + px.weightOffset[i];
    const Pixel* s = source + px.first[i];
    Lanes sum{0, 0, 0, 0};
    for (std::int32_t k = 0; k < px.count[i]; ++k) {
        const float a = s[k].a;
        const Lanes c{1.0f, static_cast<float>(s[k].r), static_cast<float>(s[k].g),
                      static_cast<float>(s[k].b)};
        sum += c * (a * w[k]);
    }
    storeLanes(out + 4 * static_cast<std::ptrdiff_t>(i), sum);
}

#if REFHOST_X86_DISPATCH
// Outputs i and i + 1 in the two halves of one vector, where both have the
// same number of taps: each lane does the operations of resizePixel.
__attribute__((target("avx2"))) void resizeRowAvx2(float* out, const Pixel* source,
                                                   const FilterPlan& px) {
    const std::int32_t n = px.size();
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int32_t i = 0;
    for (; i + 1 < n; i += 2) {
        const std::int32_t count = px.count[i];
        if (px.count[i + 1] != count) {
            resizePixel(out, source, px, i);
            resizePixel(out, source, px, i + 1);
            continue;
        }
        const float* w0 = px.weights.data() + px.weightOffset[i];
        const float* w1 = px.weights.data() + px.weightOffset[i + 1];
        const Pixel* s0 = source + px.first[i];
        const Pixel* s1 = source + px.first[i + 1];
        __m256 sum = _mm256_setzero_ps();
        for (std::int32_t k = 0; k < count; ++k) {
            std::int32_t p0, p1;
            std::memcpy(&p0, s0 + k, 4);
            std::memcpy(&p1, s1 + k, 4);
            // a, r, g, b of each pixel as floats, one pixel a half.
            const __m256 v = _mm256_cvtepi32_ps(
                _mm256_cvtepu8_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(p0), p1, 1)));
            const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_broadcast_ss(w0 + k)),
                                                  _mm_broadcast_ss(w1 + k), 1);
            const __m256 aw = _mm256_mul_ps(_mm256_permute_ps(v, 0), w);
            const __m256 c = _mm256_blend_ps(v, one, 0x11);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(c, aw));
        }
        _mm256_storeu_ps(out + 4 * static_cast<std::ptrdiff_t>(i), sum);
    }
    for (; i < n; ++i) resizePixel(out, source, px, i);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

void resizeRowPlain(float* out, const Pixel* source, const FilterPlan& px) {
    for (std::int32_t i = 0; i < px.size(); ++i) resizePixel(out, source, px, i);
}

void resizeRow(float* out, const Pixel* source, const FilterPlan& px) {
#if REFHOST_X86_DISPATCH
    if (hasAvx2()) {
        resizeRowAvx2(out, source, px);
        return;
    }
#endif
    resizeRowPlain(out, source, px);
}

void trimZeroTaps(FilterPlan& plan) {
    plan.maxCount = 0;
    for (std::size_t i = 0; i < plan.first.size(); ++i) {
        const float* w = plan.weights.data() + plan.weightOffset[i];
        std::int32_t lo = 0, hi = plan.count[i];
        while (hi > lo + 1 && w[hi - 1] == 0.0f) --hi;
        while (hi > lo + 1 && w[lo] == 0.0f) ++lo;
        plan.first[i] += lo;
        plan.weightOffset[i] += static_cast<std::uint32_t>(lo);
        plan.count[i] = hi - lo;
        plan.maxCount = std::max(plan.maxCount, plan.count[i]);
    }
}

ErrorCode resizeCopy(const ImageWorld& source, const ImageRect& sr, ImageWorld& destination,
                     const ImageRect& dr) {
    const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    try {
        auto px =
            buildFilterPlan(0, dw, static_cast<double>(dw) / sw, 0.0, sw, Kernel::Smooth, false);
        auto py =
            buildFilterPlan(0, dh, static_cast<double>(dh) / sh, 0.0, sh, Kernel::Smooth, false);
        trimZeroTaps(px);
        trimZeroTaps(py);
        // Bands of destination rows, each with its own rows and ring, on
        // the shared threads when the copy is large: every pixel is made by
        // the same operations either way.
        auto band = [&](std::int32_t y0, std::int32_t y1) {
            // Horizontal pass for every source row the vertical pass needs,
            // kept in a ring as the window of rows moves down.
            const std::int32_t slots = py.maxCount;
            std::vector<float> ring(static_cast<std::size_t>(slots) * dw * 4);
            std::vector<std::int32_t> ringRow(static_cast<std::size_t>(slots), -1);
            auto horizontal = [&](std::int32_t j) -> const float* {
                const std::size_t slot = static_cast<std::size_t>(j % slots);
                float* out = ring.data() + slot * dw * 4;
                if (ringRow[slot] == j) return out;
                ringRow[slot] = j;
                resizeRow(out, pixelAt(source, sr.left, sr.top + j), px);
                return out;
            };
            std::vector<float> acc(static_cast<std::size_t>(dw) * 4);
            for (std::int32_t y = y0; y < y1; ++y) {
                const float* wy = py.weights.data() + py.weightOffset[y];
                // The sum from 0: 0 + the first term is that term, none
                // being -0.
                scaleRow(acc.data(), horizontal(py.first[y]), wy[0], 4 * dw);
                for (std::int32_t k = 1; k < py.count[y]; ++k) {
                    addWeighted(acc.data(), horizontal(py.first[y] + k), wy[k], 4 * dw);
                }
                Pixel* d = pixelAt(destination, dr.left, dr.top + y);
                for (std::int32_t i = 0; i < dw; ++i) {
                    const float* p = acc.data() + 4 * i;
                    d[i] = unpremultiply(p[0], p[1], p[2], p[3], roundByte(p[0]));
                }
            }
        };
        constexpr std::int64_t ParallelFrom = 1 << 15;  // pixels; smaller copies stay here
        constexpr std::int32_t BandRows = 16;
        if (static_cast<std::int64_t>(dw) * dh < ParallelFrom) {
            band(0, dh);
        } else {
            tbb::parallel_for(
                tbb::blocked_range<std::int32_t>(0, dh, BandRows),
                [&](const tbb::blocked_range<std::int32_t>& r) { band(r.begin(), r.end()); });
        }
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
    return NoError;
}

}  // namespace refhost::detail
