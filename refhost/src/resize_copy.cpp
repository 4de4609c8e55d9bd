#include "resize_copy.h"

#include "row_kernels.h"

// Before the thread library, which includes the intrinsics too.
#if REFHOST_X86_DISPATCH
#include "vector_intrinsics.h"
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "composite.h"
#include "pixel_lanes.h"
#include "refhost/error.h"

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
// Outputs i and i + 1 (both inside px) in the two halves of one vector,
// where both have the same number of taps: each lane does the operations
// of resizePixel.
__attribute__((target("avx2"), always_inline)) inline void resizePairAvx2(float* out,
                                                                          const Pixel* source,
                                                                          const FilterPlan& px,
                                                                          std::int32_t i) {
    const std::int32_t count = px.count[i];
    if (px.count[i + 1] != count) {
        resizePixel(out, source, px, i);
        resizePixel(out, source, px, i + 1);
        return;
    }
    const __m256 one = _mm256_set1_ps(1.0f);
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

__attribute__((target("avx2"))) void resizeRowAvx2(float* out, const Pixel* source,
                                                   const FilterPlan& px) {
    const std::int32_t n = px.size();
    std::int32_t i = 0;
    for (; i + 1 < n; i += 2) resizePairAvx2(out, source, px, i);
    for (; i < n; ++i) resizePixel(out, source, px, i);
}

// Outputs i .. i + 3 in the four 128-bit lanes of one vector, where all
// four have the same number of taps: each lane does the operations of
// resizePixel. Where they differ, the pair kernel takes over.
__attribute__((target("avx512f,avx2"))) void resizeRowAvx512(float* out, const Pixel* source,
                                                             const FilterPlan& px) {
    const std::int32_t n = px.size();
    const __m512 one = _mm512_set1_ps(1.0f);
    // Weight j of the four, broadcast over lane j.
    const __m512i spread = _mm512_set_epi32(3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
    std::int32_t i = 0;
    for (; i + 3 < n; i += 4) {
        const std::int32_t count = px.count[i];
        if (px.count[i + 1] != count || px.count[i + 2] != count || px.count[i + 3] != count) {
            resizePairAvx2(out, source, px, i);
            resizePairAvx2(out, source, px, i + 2);
            continue;
        }
        const float* w[4];
        const Pixel* s[4];
        for (int l = 0; l < 4; ++l) {
            w[l] = px.weights.data() + px.weightOffset[i + l];
            s[l] = source + px.first[i + l];
        }
        __m512 sum = _mm512_setzero_ps();
        for (std::int32_t k = 0; k < count; ++k) {
            std::int32_t p[4];
            for (int l = 0; l < 4; ++l) std::memcpy(&p[l], s[l] + k, 4);
            // a, r, g, b of each pixel as floats, one pixel a lane.
            const __m512 v =
                _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_setr_epi32(p[0], p[1], p[2], p[3])));
            const __m512 wk = _mm512_permutexvar_ps(
                spread, _mm512_castps128_ps512(_mm_setr_ps(w[0][k], w[1][k], w[2][k], w[3][k])));
            const __m512 aw = _mm512_mul_ps(_mm512_permute_ps(v, 0), wk);
            const __m512 c = _mm512_mask_blend_ps(0x1111, v, one);
            sum = _mm512_add_ps(sum, _mm512_mul_ps(c, aw));
        }
        _mm512_storeu_ps(out + 4 * static_cast<std::ptrdiff_t>(i), sum);
    }
    for (; i + 1 < n; i += 2) resizePairAvx2(out, source, px, i);
    for (; i < n; ++i) resizePixel(out, source, px, i);
}

// unpremultiply of four pixels a step, lane by lane: 1 / a times each
// colour, each rounded as roundByte, and the alpha lane roundByte(a);
// colours 0 where a is not above the threshold.
__attribute__((target("avx512f"))) void unpremultiplyRowAvx512(Pixel* d, const float* p,
                                                               std::int32_t n) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 threshold = _mm512_set1_ps(1e-6f);
    std::int32_t i = 0;
    for (; i + 3 < n; i += 4) {
        const __m512 v = _mm512_loadu_ps(p + 4 * static_cast<std::ptrdiff_t>(i));
        const __m512 a = _mm512_permute_ps(v, 0);
        const __mmask16 opaque = _mm512_cmp_ps_mask(a, threshold, _CMP_GT_OQ);
        const __m512 inv = _mm512_div_ps(_mm512_set1_ps(1.0f), a);
        // The alpha lane keeps a itself; the colours of a pixel at or below
        // the threshold are 0.
        __m512 x = _mm512_mask_blend_ps(0x1111, _mm512_mul_ps(v, inv), v);
        x = _mm512_maskz_mov_ps(static_cast<__mmask16>(opaque | 0x1111), x);
        x = _mm512_add_ps(_mm512_min_ps(_mm512_max_ps(x, zero), top), half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm512_cvtepi32_epi8(_mm512_cvttps_epi32(x)));
    }
    for (; i < n; ++i) {
        const float* q = p + 4 * static_cast<std::ptrdiff_t>(i);
        d[i] = unpremultiply(q[0], q[1], q[2], q[3], roundByte(q[0]));
    }
}

#endif

void unpremultiplyRowPlain(Pixel* d, const float* p, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const float* q = p + 4 * static_cast<std::ptrdiff_t>(i);
        d[i] = unpremultiply(q[0], q[1], q[2], q[3], roundByte(q[0]));
    }
}

}  // namespace

void resizeRowPlain(float* out, const Pixel* source, const FilterPlan& px) {
    for (std::int32_t i = 0; i < px.size(); ++i) resizePixel(out, source, px, i);
}

void resizeRow(float* out, const Pixel* source, const FilterPlan& px) {
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        resizeRowAvx512(out, source, px);
        return;
    }
    if (hasAvx2()) {
        resizeRowAvx2(out, source, px);
        return;
    }
#endif
    resizeRowPlain(out, source, px);
}

void unpremultiplyRow(Pixel* d, const float* p, std::int32_t n) {
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        unpremultiplyRowAvx512(d, p, n);
        return;
    }
#endif
    unpremultiplyRowPlain(d, p, n);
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

namespace {

// The plan of one axis, from out of source pixels. A sequence's frames copy
// between the same sizes every frame, and building a plan costs several
// times copying it: the last few are kept on each thread, and copied out so
// that a copy never reads what another on its thread may change.
FilterPlan resizePlan(std::int32_t out, std::int32_t source) {
    struct Kept {
        std::int32_t out = 0, source = 0;
        FilterPlan plan;
    };
    constexpr std::size_t Count = 4;  // both axes of a copy and of another
    thread_local std::array<Kept, Count> kept;
    thread_local std::size_t next = 0;
    for (const Kept& k : kept) {
        if (k.out == out && k.source == source) return k.plan;
    }
    Kept& k = kept[next];
    next = (next + 1) % Count;
    k.out = 0;  // until built: a throw leaves no half plan behind
    buildFilterPlan(k.plan, 0, out, static_cast<double>(out) / source, 0.0, source, Kernel::Smooth,
                    false);
    trimZeroTaps(k.plan);
    k.out = out;
    k.source = source;
    return k.plan;
}

}  // namespace

ErrorCode resizeCopy(const ImageWorld& source, const ImageRect& sr, ImageWorld& destination,
                     const ImageRect& dr) {
    const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    try {
        const FilterPlan px = resizePlan(dw, sw);
        const FilterPlan py = resizePlan(dh, sh);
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
                unpremultiplyRow(pixelAt(destination, dr.left, dr.top + y), acc.data(), dw);
            }
        };
        constexpr std::int64_t ParallelFrom = 1 << 15;  // pixels; smaller copies stay here
        if (static_cast<std::int64_t>(dw) * dh < ParallelFrom) {
            band(0, dh);
        } else {
            // One band a thread: the source rows under the edge between two
            // bands are resampled by both, and a 1080p frame's tile is a
            // few tenths of a millisecond on every core, so bands that wait for
            // a second round show in a filter's wall time.
            constexpr std::int32_t MinBandRows = 8;
            const std::int32_t threads = std::max(1, tbb::this_task_arena::max_concurrency());
            const std::int32_t bands = std::clamp(dh / MinBandRows, 1, threads);
            tbb::parallel_for(
                tbb::blocked_range<std::int32_t>(0, bands, 1),
                [&](const tbb::blocked_range<std::int32_t>& r) {
                    for (std::int32_t b = r.begin(); b < r.end(); ++b) {
                        band(static_cast<std::int32_t>(std::int64_t{dh} * b / bands),
                             static_cast<std::int32_t>(std::int64_t{dh} * (b + 1) / bands));
                    }
                },
                tbb::simple_partitioner());
        }
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
    return NoError;
}

}  // namespace refhost::detail
