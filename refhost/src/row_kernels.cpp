/*
 * Does the per-row arithmetic for resampling and compositing: weighted sums of float rows, blends
 * of horizontally adjacent pixels, and alpha add onto rows of byte pixels. Float pixels are four
 * values in the order a, r, g, b. The dispatching functions at the end test the processor at run
 * time and choose a vector kernel or the plain loop; a vector kernel works through whole groups
 * and hands the leftover to a narrower one, so the scalar code defines the steps the wide code
 * must follow. Rows written by the streamed variant need streamedStoresDone before another thread
 * reads them.
 */
#include "row_kernels.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "composite.h"

#if REFHOST_X86_DISPATCH
#include "vector_intrinsics.h"
#endif

namespace refhost::detail {

namespace {

// Sums the two products first and adds that to out, which can round differently from two
// addWeighted calls in turn. With out 10, a 2, b 4 and weights 0.25 and 0.75, the result is 10 +
// (0.5 + 3) = 13.5. The AVX-512 kernel keeps this grouping and leaves its last samples to this
// loop.
REFHOST_WIDE_CLONES
void addWeightedPairWide(float* __restrict out, const float* __restrict a, float w0,
                         const float* __restrict b, float w1, std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) out[e] += w0 * a[e] + w1 * b[e];
}

}  // namespace

// Accumulates, so out must already hold a row; resizeCopy starts it with scaleRow. n counts
// floats, four times the pixels, and out must not overlap a.
REFHOST_WIDE_CLONES
void addWeighted(float* __restrict out, const float* __restrict a, float w, std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) out[e] += w * a[e];
}

// t[e + 4] is the same channel of the next pixel, so t must hold n + 4 floats, one pixel more than
// is written.
REFHOST_WIDE_CLONES
void blendNeighbours(float* __restrict out, const float* __restrict t, float w0, float w1,
                     std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) out[e] = w0 * t[e] + w1 * t[e + 4];
}

namespace {

// Like blendNeighbours, but every pixel brings its own two weights: pixel 1 takes w[2] and w[3]
// and blends t[4 .. 7] with t[8 .. 11]. It reads 2 * pixels weights and 4 * pixels + 4 floats of
// t. The vector versions finish their rows here.
void blendNeighboursPairedPlain(float* __restrict out, const float* __restrict t,
                                const float* __restrict w, std::int32_t pixels) {
    for (std::int32_t i = 0; i < pixels; ++i) {
        const float w0 = w[2 * i], w1 = w[2 * i + 1];
        for (std::int32_t c = 0; c < 4; ++c) {
            out[4 * i + c] = w0 * t[4 * i + c] + w1 * t[4 * i + c + 4];
        }
    }
}

}  // namespace

// Joins blendNeighbours into b with a weighted pair sum into out, in one pass over the row. The
// old contents of b are not read, and it is left holding the blended row. With u0 = u1 = 0.5 and
// neighbours 2 and 6, b becomes 4; with a = 8, w0 = 0.25 and w1 = 0.75, out then grows by 2 + 3 =
// 5. As there, t needs n + 4 floats.
REFHOST_WIDE_CLONES
void blendNeighboursAndAdd(float* __restrict out, const float* __restrict a, float w0,
                           float* __restrict b, float w1, const float* __restrict t, float u0,
                           float u1, std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) {
        const float v = u0 * t[e] + u1 * t[e + 4];
        b[e] = v;
        out[e] += w0 * a[e] + w1 * v;
    }
}

// Overwrites out where addWeighted adds to it, so the first term of a sum needs no cleared row.
REFHOST_WIDE_CLONES
void scaleRow(float* __restrict out, const float* __restrict t, float w, std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) out[e] = w * t[e];
}

// n counts bytes, not pixels. The values keep the range 0 to 255, and each converts exactly.
REFHOST_WIDE_CLONES
void bytesToFloats(float* __restrict out, const std::uint8_t* __restrict bytes, std::int32_t n) {
    for (std::int32_t e = 0; e < n; ++e) out[e] = bytes[e];
}

// n counts pixels here, and 4 * n floats are written. Alpha goes first, the order the other
// kernels and loadPair's callers expect.
REFHOST_WIDE_CLONES
void premultiplyRow(float* __restrict out, const Pixel* __restrict s, std::int32_t n) {
    for (std::int32_t x = 0; x < n; ++x) {
        const Premul p = premultiply(s[x]);
        out[4 * x] = p.a;
        out[4 * x + 1] = p.r;
        out[4 * x + 2] = p.g;
        out[4 * x + 3] = p.b;
    }
}

#if REFHOST_X86_DISPATCH
namespace {

// The target is set per function, so AVX2 instructions stay out of code that runs before hasAvx2
// is asked. An always_inline function can be inlined just into callers whose target includes its
// own, so users of this macro need avx2 too.
#define REFHOST_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Pixels lo and hi in the two 128-bit halves.
REFHOST_AVX2_INLINE __m256 loadPair(const float* lo, const float* hi) {
    // The cast leaves the upper half undefined; the insert fills it.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

// roundByte, lane by lane.
REFHOST_AVX2_INLINE __m256i roundBytes(__m256 v) {
    // Clamping comes before the half is added, so 300 becomes 255, then 255.5, and truncates to
    // 255 rather than 256. The operand order of max matters: it returns its second operand for a
    // NaN, which turns it into 0.
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    // Truncation rounds to nearest here because the value is not negative: 99.5 gives 100 and 99.4
    // gives 99.
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f)));
}

// Eight pixels a step, in planes: the samples are transposed to a, r, g, b
// vectors and the destination bytes unpacked from one load. The steps are
// those of compositePixel for alpha add, lane by lane.
template <AlphaRounding Rounding>
__attribute__((target("avx2"))) void alphaAddSamplesAvx2(const float* src, float weight, Pixel* d,
                                                         std::int32_t n) {
    const __m256 w = _mm256_set1_ps(weight);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 top = _mm256_set1_ps(255.0f);
    const __m256 tolerance = _mm256_set1_ps(AlphaAddTolerance);
    const __m256 tiny = _mm256_set1_ps(1e-6f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i low = _mm256_set1_epi32(0xFF);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // A step reads p[0] to p[31], four floats for each of eight pixels.
        const float* p = src + 4 * static_cast<std::ptrdiff_t>(i);
        // Lane k of the 128-bit halves: pixels k and k + 4.
        const __m256 q0 = loadPair(p, p + 16), q1 = loadPair(p + 4, p + 20);
        const __m256 q2 = loadPair(p + 8, p + 24), q3 = loadPair(p + 12, p + 28);
        // In the low half, t0 becomes a0 a1 r0 r1 and t1 becomes g0 g1 b0 b1; the shuffles then
        // join pairs into a0 a1 a2 a3 and so on. Since the high halves hold pixels 4 to 7, each
        // plane comes out in pixel order with no permute across halves.
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        const __m256 sa = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 sr = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 sg = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 sb = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));

        // Pixel bytes A, R, G, B: bits 0, 8, 16 and 24 of each word.
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256 da = _mm256_cvtepi32_ps(_mm256_and_si256(dv, low));
        const __m256 dr = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 8), low));
        const __m256 dg = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 16), low));
        // The logical shift brings in zeros, so the top byte needs no mask.
        const __m256 db = _mm256_cvtepi32_ps(_mm256_srli_epi32(dv, 24));

        // Sample colours are already multiplied by their alpha, while destination colours are
        // straight and get multiplied by da here. With weight 1, a sample of alpha 100 and red 50
        // arrives as sr = 5000; over a pixel of alpha 100 and red 150 the sums are a = 200 and r =
        // 5000 + 15000, and r / a gives red 100.
        const __m256 a = _mm256_add_ps(_mm256_mul_ps(sa, w), da);
        const __m256 r = _mm256_add_ps(_mm256_mul_ps(sr, w), _mm256_mul_ps(dr, da));
        const __m256 g = _mm256_add_ps(_mm256_mul_ps(sg, w), _mm256_mul_ps(dg, da));
        const __m256 b = _mm256_add_ps(_mm256_mul_ps(sb, w), _mm256_mul_ps(db, da));

        __m256i alpha;
        if constexpr (Rounding == AlphaRounding::Up) {
            // Taking the tolerance off first keeps a sum that lies a rounding error above a whole
            // number from being raised to the next one.
            const __m256 ceiled = _mm256_round_ps(_mm256_sub_ps(a, tolerance),
                                                  _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
            alpha = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(ceiled, zero), top));
        } else {
            alpha = roundBytes(a);
        }
        // Divides by the unclamped sum, so colours stay right when alpha saturates: a = 300 and r
        // = 30000 still give 100. Where a is 0 the quotient is infinite and the products may be
        // NaN; the visible mask discards those lanes.
        const __m256 inv = _mm256_div_ps(one, a);
        const __m256i colour = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(roundBytes(_mm256_mul_ps(r, inv)), 8),
                            _mm256_slli_epi32(roundBytes(_mm256_mul_ps(g, inv)), 16)),
            _mm256_slli_epi32(roundBytes(_mm256_mul_ps(b, inv)), 24));
        // No colour where the sum has no alpha to divide by.
        const __m256i visible = _mm256_castps_si256(_mm256_cmp_ps(a, tiny, _CMP_GT_OQ));
        // The mask covers the colours alone; alpha keeps its rounded value.
        const __m256i result = _mm256_or_si256(alpha, _mm256_and_si256(colour, visible));
        // A sample without alpha leaves its pixel as it was.
        const __m256 keep = _mm256_cmp_ps(sa, zero, _CMP_EQ_OQ);
        // blendv takes dv where keep is set. Without it, a fully transparent destination pixel
        // with colour bytes would lose them to a sample that adds nothing.
        const __m256i out = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(result), _mm256_castsi256_ps(dv), keep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), out);
    }
    // The last zero to seven pixels take the scalar path: for n = 21, two steps cover 16 and this
    // covers 5.
    compositeRowAs<TransferAlphaAdd, Rounding>(src + 4 * static_cast<std::ptrdiff_t>(i), weight,
                                               d + i, n - i);
}

// roundByte, lane by lane, sixteen lanes.
__attribute__((target("avx512f"), always_inline)) inline __m512i roundBytes16(__m512 v) {
    const __m512 clamped =
        _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    return _mm512_cvttps_epi32(_mm512_add_ps(clamped, _mm512_set1_ps(0.5f)));
}

// Sixteen pixels a step: alphaAddSamplesAvx2's steps in 512-bit vectors.
template <AlphaRounding Rounding>
__attribute__((target("avx512f"))) void alphaAddSamplesAvx512(const float* src, float weight,
                                                              Pixel* d, std::int32_t n) {
    const __m512 w = _mm512_set1_ps(weight);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __m512 tolerance = _mm512_set1_ps(AlphaAddTolerance);
    const __m512 tiny = _mm512_set1_ps(1e-6f);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512i low = _mm512_set1_epi32(0xFF);
    // Four pixels a vector in, one channel of sixteen pixels a vector out.
    const __m512i firstTwo =
        _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
    // Indices 0 to 15 pick from the first vector and 16 to 31 from the second. In firstTwo, index
    // 21 is lane 5 of the second vector, the red of pixel 5.
    const __m512i lastTwo =
        _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
    // These two join matching halves of a pair of vectors: lowHalves the first eight lanes of
    // both, highHalves the last eight.
    const __m512i lowHalves =
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m512i highHalves =
        _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const float* p = src + 4 * static_cast<std::ptrdiff_t>(i);
        const __m512 q0 = _mm512_loadu_ps(p), q1 = _mm512_loadu_ps(p + 16);
        const __m512 q2 = _mm512_loadu_ps(p + 32), q3 = _mm512_loadu_ps(p + 48);
        // ar0 holds the alphas and then the reds of pixels 0 to 7, ar1 those of pixels 8 to 15, so
        // joining their low halves gives all sixteen alphas in pixel order.
        const __m512 ar0 = _mm512_permutex2var_ps(q0, firstTwo, q1);
        const __m512 gb0 = _mm512_permutex2var_ps(q0, lastTwo, q1);
        const __m512 ar1 = _mm512_permutex2var_ps(q2, firstTwo, q3);
        const __m512 gb1 = _mm512_permutex2var_ps(q2, lastTwo, q3);
        const __m512 sa = _mm512_permutex2var_ps(ar0, lowHalves, ar1);
        const __m512 sr = _mm512_permutex2var_ps(ar0, highHalves, ar1);
        const __m512 sg = _mm512_permutex2var_ps(gb0, lowHalves, gb1);
        const __m512 sb = _mm512_permutex2var_ps(gb0, highHalves, gb1);

        const __m512i dv = _mm512_loadu_si512(d + i);
        const __m512 da = _mm512_cvtepi32_ps(_mm512_and_si512(dv, low));
        const __m512 dr = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(dv, 8), low));
        const __m512 dg = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(dv, 16), low));
        const __m512 db = _mm512_cvtepi32_ps(_mm512_srli_epi32(dv, 24));

        const __m512 a = _mm512_add_ps(_mm512_mul_ps(sa, w), da);
        const __m512 r = _mm512_add_ps(_mm512_mul_ps(sr, w), _mm512_mul_ps(dr, da));
        const __m512 g = _mm512_add_ps(_mm512_mul_ps(sg, w), _mm512_mul_ps(dg, da));
        const __m512 b = _mm512_add_ps(_mm512_mul_ps(sb, w), _mm512_mul_ps(db, da));

        __m512i alpha;
        if constexpr (Rounding == AlphaRounding::Up) {
            // The scale bits of the immediate are zero, so roundscale rounds up to whole numbers,
            // as the AVX2 round does.
            const __m512 ceiled = _mm512_roundscale_ps(_mm512_sub_ps(a, tolerance),
                                                       _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
            alpha = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(ceiled, zero), top));
        } else {
            alpha = roundBytes16(a);
        }
        const __m512 inv = _mm512_div_ps(one, a);
        const __m512i colour = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi32(roundBytes16(_mm512_mul_ps(r, inv)), 8),
                            _mm512_slli_epi32(roundBytes16(_mm512_mul_ps(g, inv)), 16)),
            _mm512_slli_epi32(roundBytes16(_mm512_mul_ps(b, inv)), 24));
        // No colour where the sum has no alpha to divide by.
        const __mmask16 visible = _mm512_cmp_ps_mask(a, tiny, _CMP_GT_OQ);
        // Lanes outside visible take the first operand, alpha with zero colours.
        const __m512i result = _mm512_mask_or_epi32(alpha, visible, alpha, colour);
        // A sample without alpha leaves its pixel as it was.
        const __mmask16 keep = _mm512_cmp_ps_mask(sa, zero, _CMP_EQ_OQ);
        _mm512_storeu_si512(d + i, _mm512_mask_blend_epi32(keep, result, dv));
    }
    // Up to fifteen pixels remain; the AVX2 kernel takes eight if it can and its scalar tail the
    // rest, so n = 31 splits into 16, 8 and 7.
    alphaAddSamplesAvx2<Rounding>(src + 4 * static_cast<std::ptrdiff_t>(i), weight, d + i, n - i);
}

// Where all eight destination pixels are transparent, each becomes its
// source pixel unless that is transparent too (then it stays): the blend
// of alphaAddRow never runs. Other groups take alphaAddRow itself.
__attribute__((target("avx2"))) void alphaAddPixelsAvx2(const Pixel* s, Pixel* d, std::int32_t n) {
    const __m256i alphaByte = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i dClear = _mm256_cmpeq_epi32(_mm256_and_si256(dv, alphaByte), zero);
        // movemask gives one bit a byte and equals -1 when all 32 are set, so a single destination
        // pixel with alpha sends the whole group to alphaAddRow.
        if (_mm256_movemask_epi8(dClear) != -1) {
            alphaAddRow(s + i, d + i, 8);
            continue;
        }
        const __m256i sClear = _mm256_cmpeq_epi32(_mm256_and_si256(sv, alphaByte), zero);
        // Transparent source pixels keep the destination word, hidden colour bytes included,
        // unlike alphaAddOntoClear, which writes 0 for them.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(sv, dv, sClear));
    }
    alphaAddRow(s + i, d + i, n - i);
}

// Two pixels a step: their weight pairs spread to the four lanes of each
// half, then the products and sum of blendNeighboursPairedPlain.
__attribute__((target("avx2"))) void blendNeighboursPairedAvx2(float* out, const float* t,
                                                               const float* w,
                                                               std::int32_t pixels) {
    // Weights lie as w0, w1 of one pixel and then of the next, so even indices pick the first
    // weights and odd ones the second.
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i second = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    std::int32_t i = 0;
    for (; i + 2 <= pixels; i += 2) {
        // Four weights fill the low half. The upper half is undefined after the cast, and the
        // indices, at most 3, do not reach it.
        const __m256 pair = _mm256_castps128_ps256(_mm_loadu_ps(w + 2 * i));
        const __m256 w0 = _mm256_permutevar8x32_ps(pair, first);
        const __m256 w1 = _mm256_permutevar8x32_ps(pair, second);
        // b is the row one pixel further on and overlaps a. The last step reads no further into t
        // than the plain loop does.
        const __m256 a = _mm256_loadu_ps(t + 4 * i), b = _mm256_loadu_ps(t + 4 * i + 4);
        _mm256_storeu_ps(out + 4 * i, _mm256_add_ps(_mm256_mul_ps(w0, a), _mm256_mul_ps(w1, b)));
    }
    blendNeighboursPairedPlain(out + 4 * i, t + 4 * i, w + 2 * i, pixels - i);
}

// Four pixels a step in 512-bit vectors, the same lane by lane.
__attribute__((target("avx512f"))) void blendNeighboursPairedAvx512(float* out, const float* t,
                                                                    const float* w,
                                                                    std::int32_t pixels) {
    const __m512i first = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const __m512i second = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
    std::int32_t i = 0;
    // Each step needs eight weights, and the load mask 0x00FF stops at w[2 * i + 7]; a full load
    // could run past the end of the weights.
    for (; i + 4 <= pixels; i += 4) {
        // The zeroing forms: this compiler's plain ones read an undefined vector.
        const __m512 pairs = _mm512_maskz_loadu_ps(0x00FF, w + 2 * i);
        const __m512 w0 = _mm512_maskz_permutexvar_ps(0xFFFF, first, pairs);
        const __m512 w1 = _mm512_maskz_permutexvar_ps(0xFFFF, second, pairs);
        const __m512 a = _mm512_loadu_ps(t + 4 * i), b = _mm512_loadu_ps(t + 4 * i + 4);
        _mm512_storeu_ps(out + 4 * i, _mm512_add_ps(_mm512_mul_ps(w0, a), _mm512_mul_ps(w1, b)));
    }
    // The pointers advance at different rates: four floats a pixel in out and t, two in w.
    blendNeighboursPairedPlain(out + 4 * i, t + 4 * i, w + 2 * i, pixels - i);
}

// Sixteen samples a step, the operations of addWeightedPairWide.
__attribute__((target("avx512f"))) void addWeightedPairAvx512(float* out, const float* a, float w0,
                                                              const float* b, float w1,
                                                              std::int32_t n) {
    const __m512 v0 = _mm512_set1_ps(w0), v1 = _mm512_set1_ps(w1);
    std::int32_t e = 0;
    for (; e + 16 <= n; e += 16) {
        // The products meet before out is added, the grouping of the scalar loop.
        const __m512 sum = _mm512_add_ps(_mm512_mul_ps(v0, _mm512_loadu_ps(a + e)),
                                         _mm512_mul_ps(v1, _mm512_loadu_ps(b + e)));
        _mm512_storeu_ps(out + e, _mm512_add_ps(_mm512_loadu_ps(out + e), sum));
    }
    addWeightedPairWide(out + e, a + e, w0, b + e, w1, n - e);
}

}  // namespace
#endif

// Does not read d: the caller must know that its pixels are transparent. A source pixel with alpha
// is copied whole, and one without becomes an all-zero word, whatever its colour bytes were.
REFHOST_WIDE_CLONES
void alphaAddOntoClear(const Pixel* __restrict s, Pixel* __restrict d, std::int32_t n) {
    // As words, so that the select vectorises: the alpha is the first byte.
    static_assert(sizeof(Pixel) == 4 && offsetof(Pixel, a) == 0);
    const auto* from = reinterpret_cast<const std::uint32_t*>(s);
    auto* to = reinterpret_cast<std::uint32_t*>(d);
    // The first byte in memory is the low end of a little-endian word and the high end of a
    // big-endian one.
    constexpr std::uint32_t AlphaMask =
        std::endian::native == std::endian::little ? 0xFFu : 0xFF000000u;
    for (std::int32_t i = 0; i < n; ++i) to[i] = (from[i] & AlphaMask) != 0 ? from[i] : 0u;
}

// Writes the same pixels as alphaAddOntoClear, but with stores that bypass the caches and are
// weakly ordered. Call streamedStoresDone on the same thread before another thread is told that
// the row is ready.
void alphaAddOntoClearStreamed(const Pixel* __restrict s, Pixel* __restrict d, std::int32_t n) {
#if REFHOST_X86_DISPATCH
    // Up to the first 16-byte boundary of d, then four pixels a store.
    std::int32_t i = 0;
    const auto misaligned = reinterpret_cast<std::uintptr_t>(d) % 16;
    if (misaligned % sizeof(Pixel) == 0) {
        // The streaming store faults on an address that is not a multiple of 16. With d 8 bytes
        // past a boundary, (16 - 8) / 4 = 2 pixels are stored plainly first; the second % 16 makes
        // that 0 when d is already aligned, and min covers rows that end before the boundary.
        i = std::min<std::int32_t>(n, static_cast<std::int32_t>((16 - misaligned) % 16 / 4));
    } else {
        i = n;  // not on whole words: plain stores throughout
    }
    alphaAddOntoClear(s, d, i);
    const __m128i alphaMask = _mm_set1_epi32(0xFF);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(w, alphaMask), zero);
        // andnot keeps w where clear is not set, so pixels without alpha are written as 0.
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_andnot_si128(clear, w));
    }
    alphaAddOntoClear(s + i, d + i, n - i);
#else
    alphaAddOntoClear(s, d, n);
#endif
}

// The fence puts this thread's earlier streamed stores ahead of its later stores, such as a flag
// that announces the rows. One call can follow many rows. Other builds store plainly and need no
// fence here.
void streamedStoresDone() {
#if REFHOST_X86_DISPATCH
    _mm_sfence();
#endif
}

// Both kernels declare or assume separate rows, so out must not overlap a or b. Without AVX-512
// the scalar loop is used even where AVX2 exists.
void addWeightedPair(float* out, const float* a, float w0, const float* b, float w1,
                     std::int32_t n) {
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        addWeightedPairAvx512(out, a, w0, b, w1, n);
        return;
    }
#endif
    addWeightedPairWide(out, a, w0, b, w1, n);
}

// The widest set is asked first, since processors with AVX-512 have AVX2 as well and would
// otherwise stop at the narrower kernel.
void blendNeighboursPaired(float* out, const float* t, const float* w, std::int32_t pixels) {
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        blendNeighboursPairedAvx512(out, t, w, pixels);
        return;
    }
    if (hasAvx2()) {
        blendNeighboursPairedAvx2(out, t, w, pixels);
        return;
    }
#endif
    blendNeighboursPairedPlain(out, t, w, pixels);
}

void alphaAddPixels(const Pixel* s, Pixel* d, std::int32_t n) {
#if REFHOST_X86_DISPATCH
    if (hasAvx2()) {
        alphaAddPixelsAvx2(s, d, n);
        return;
    }
#endif
    alphaAddRow(s, d, n);
}

// Turns the run-time rounding into a template argument once a row, so the pixel loops carry no
// test for it. src holds four premultiplied floats a pixel, and weight scales alpha and colours
// alike.
void alphaAddSamples(const float* src, float weight, Pixel* d, std::int32_t n,
                     AlphaRounding rounding) {
    const bool up = rounding == AlphaRounding::Up;
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        if (up) {
            alphaAddSamplesAvx512<AlphaRounding::Up>(src, weight, d, n);
        } else {
            alphaAddSamplesAvx512<AlphaRounding::Nearest>(src, weight, d, n);
        }
        return;
    }
    if (hasAvx2()) {
        if (up) {
            alphaAddSamplesAvx2<AlphaRounding::Up>(src, weight, d, n);
        } else {
            alphaAddSamplesAvx2<AlphaRounding::Nearest>(src, weight, d, n);
        }
        return;
    }
#endif
    if (up) {
        compositeRowAs<TransferAlphaAdd, AlphaRounding::Up>(src, weight, d, n);
    } else {
        compositeRowAs<TransferAlphaAdd, AlphaRounding::Nearest>(src, weight, d, n);
    }
}

}  // namespace refhost::detail
