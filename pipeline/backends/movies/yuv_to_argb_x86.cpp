/*
 * Does long stretches of chroma resampling and YUV to ARGB conversion with AVX2 or AVX-512, and
 * leaves the tail of a row to the caller. Control goes from the exported overloads to one template
 * per job, which picks kernels by the vectors it is given: where there is a 512-bit kernel it goes
 * first, and the 256-bit one carries on from the index it returned. Calls share no state but the
 * processor's widest vectors, found once. On other targets the same templates return their
 * starting index, so that the caller's loops do the whole row.
 */
#include <algorithm>

#include "yuv_to_argb_kernels.h"

#if defined(__x86_64__) && defined(__GNUC__)
// This compiler's 512-bit intrinsics pass an undefined vector as the unused
// merge source and then warn of it, at their own lines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
// The kernels name their instruction sets in target attributes, so the file needs no AVX flags to
// build. Whether the processor has the instructions is asked at run time, in widestVectors().
#define QUILTRA_YUV_X86 1
#else
#define QUILTRA_YUV_X86 0
#endif

namespace pipeline::media::yuv {
namespace {

#if QUILTRA_YUV_X86
// Eight samples from p in 32-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i eightAvx2(const std::uint8_t* p) {
    // Reads exactly eight bytes rather than a full register, so a step stays within the eight
    // samples its loop bound allows for.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"), always_inline)) inline __m256i eightAvx2(const std::uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen samples from p in 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i sixteenAvx2(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"), always_inline)) inline __m256i sixteenAvx2(const std::uint16_t* p) {
    // 16-bit samples fill their lanes already, so nothing is widened.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Outputs 2i and 2i + 1 for i in [begin, end) from taps that repeat with
// period two: 16 outputs a step. Returns where it stopped.
template <typename Sample>
__attribute__((target("avx2"))) int horizontalPairsAvx2(const Sample* src, int srcWidth, int shift,
                                                        std::int16_t* out, int begin, int end,
                                                        const YuvToArgb::PeriodicRun& run,
                                                        const std::int16_t* evenTaps,
                                                        const std::int16_t* oddTaps, int taps) {
    // The furthest sample, counted from i, that a tap of output pair i reads. Offsets 0 and 1 with
    // four taps give 1 + 4 - 1 = 4.
    const int furthest = std::max(run.evenOffset, run.oddOffset) + taps - 1;
    // The pack below works within each 128-bit lane and leaves words e0 e1 e2 e3 o0 o1 o2 o3; this
    // byte order makes them e0 o0 e1 o1 and so on. The first lane then holds outputs 0-7 and the
    // second 8-15, so nothing has to cross lanes.
    const __m256i interleave =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i max15 = _mm256_set1_epi32(Max15);
    const __m128i count = _mm_cvtsi32_si128(shift);
    int i = begin;
    // The furthest load covers samples i + furthest to i + furthest + 7, which must lie before
    // srcWidth. With furthest 4 and srcWidth 20, i = 8 still fits and reads up to sample 19. Only
    // the right edge is tested: begin must already be far enough in that neither offset reaches
    // before the first sample.
    for (; i + 8 <= end && i + furthest + 8 <= srcWidth; i += 8) {
        __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
        for (int k = 0; k < taps; ++k) {
            // The multiply takes words as signed, so a 16-bit sample has to be below 32768 or it
            // would count as negative.
            const __m256i e = eightAvx2(src + i + run.evenOffset + k);
            const __m256i o = eightAvx2(src + i + run.oddOffset + k);
            // Each lane's high half is zero: the product of the low ones.
            even = _mm256_add_epi32(
                even,
                _mm256_madd_epi16(e, _mm256_set1_epi32(static_cast<std::uint16_t>(evenTaps[k]))));
            odd = _mm256_add_epi32(
                odd,
                _mm256_madd_epi16(o, _mm256_set1_epi32(static_cast<std::uint16_t>(oddTaps[k]))));
        }
        // Negative taps can make a sum negative, and the arithmetic shift keeps its sign. Only the
        // upper end is capped here, at 32767.
        even = _mm256_min_epi32(_mm256_sra_epi32(even, count), max15);
        odd = _mm256_min_epi32(_mm256_sra_epi32(odd, count), max15);
        const __m256i packed = _mm256_shuffle_epi8(_mm256_packs_epi32(even, odd), interleave);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), packed);
    }
    return i;
}

// Full-width chroma as it is, in 15 bits.
template <typename Sample>
__attribute__((target("avx2"))) int horizontalIdentityAvx2(const Sample* src, int up,
                                                           std::int16_t* out, int width) {
    // Nothing clips here, so a sample shifted by `up` must still fit in 15 bits: an 8-bit 255 with
    // up = 7 gives 32640.
    const __m128i count = _mm_cvtsi32_si128(up);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_sll_epi16(sixteenAvx2(src + x), count));
    }
    return x;
}

// The weighted sum of rows `rows` at 16 samples, as two vectors of eight
// 32-bit sums: samples 0-3 and 8-11, and 4-7 and 12-15.
__attribute__((target("avx2"), always_inline)) inline void weightedAvx2(
    const std::int16_t* const* rows, const std::int16_t* weights, int taps, int x, __m256i& low,
    __m256i& high) {
    // The same start and final shift as the weighted case of RowChroma::at, so that pixels done
    // here match those the plain loop finishes; change both together. The 1 << 9 rounds the shift
    // by 10, and the rest removes the centre: with weights adding up to 4096, neutral chroma 16384
    // sums to 128 << 19 and comes out as 0.
    low = high = _mm256_set1_epi32((1 << 9) - (128 << 19));
    for (int j = 0; j < taps; j += 2) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + x));
        // With an odd number of taps the last row has no partner. Zeros stand in for it, and
        // neither rows[j + 1] nor weights[j + 1] is read.
        const bool pair = j + 1 < taps;
        const __m256i b =
            pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + x))
                 : _mm256_setzero_si256();
        // Two weights in one lane, the first in the low word. The casts matter: a weight of -1
        // must become 0xFFFF, as its sign bits would otherwise overwrite the second weight.
        const std::uint32_t w =
            static_cast<std::uint16_t>(weights[j]) |
            (pair ? std::uint32_t{static_cast<std::uint16_t>(weights[j + 1])} << 16 : 0u);
        const __m256i both = _mm256_set1_epi32(static_cast<int>(w));
        // Interleaving puts a sample of row j beside the same sample of row j + 1, so one
        // multiply-add gives a * weights[j] + b * weights[j + 1] in 32 bits.
        low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), both));
        high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), both));
    }
    low = _mm256_srai_epi32(low, 10);
    high = _mm256_srai_epi32(high, 10);
}

// Clips to 30 bits and keeps the top eight: 1 << 29 gives 128, the maximum 255. Clipping must come
// before the shift, which brings in zeros: -1 would become 1023 and, like 256 from 1 << 30, spill
// into the neighbouring channels when the pixel is put together.
__attribute__((target("avx2"), always_inline)) inline __m256i channelAvx2(__m256i value) {
    const __m256i clipped = _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()),
                                             _mm256_set1_epi32((1 << 30) - 1));
    return _mm256_srli_epi32(clipped, 22);
}

// Applies the matrix to eight pixels. The 1 << 21 added to luma is half of the 1 << 22 that
// channelAvx2 divides by, so it rounds all three channels at once. Lanes wrap at 32 bits before
// the clip, so offsets and coefficients must keep the totals within an int. Alpha is 0xFF in the
// lowest byte, then red, green and blue, which in memory reads A, R, G, B.
__attribute__((target("avx2"), always_inline)) inline __m256i pixelsAvx2(const YuvToArgb::Matrix& m,
                                                                         __m256i y, __m256i u,
                                                                         __m256i v) {
    const __m256i luma =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y, _mm256_set1_epi32(m.yOffset)),
                                            _mm256_set1_epi32(m.yCoeff)),
                         _mm256_set1_epi32(1 << 21));
    const __m256i r = _mm256_add_epi32(luma, _mm256_mullo_epi32(v, _mm256_set1_epi32(m.vToR)));
    const __m256i g =
        _mm256_add_epi32(_mm256_add_epi32(luma, _mm256_mullo_epi32(v, _mm256_set1_epi32(m.vToG))),
                         _mm256_mullo_epi32(u, _mm256_set1_epi32(m.uToG)));
    const __m256i b = _mm256_add_epi32(luma, _mm256_mullo_epi32(u, _mm256_set1_epi32(m.uToB)));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_set1_epi32(0xFF), _mm256_slli_epi32(channelAvx2(r), 8)),
        _mm256_or_si256(_mm256_slli_epi32(channelAvx2(g), 16),
                        _mm256_slli_epi32(channelAvx2(b), 24)));
}

// A weighted row's pixels, 16 a step; returns where it stopped.
template <typename Sample>
__attribute__((target("avx2"))) int rowAvx2(const YuvToArgb::Matrix& m, const Sample* luma,
                                            int lumaShift, const RowChroma& chroma,
                                            std::uint32_t* out, int x, int width) {
    const __m128i count = _mm_cvtsi32_si128(lumaShift);
    // x comes from the caller, so this can start at 0 or where the 512-bit kernel stopped.
    for (; x + 16 <= width; x += 16) {
        __m256i uLow, uHigh, vLow, vHigh;
        // chroma.rule is not looked at: a First or Mean row must not come here, since it would be
        // summed by its weights all the same.
        weightedAvx2(chroma.u, chroma.weights, chroma.taps, x, uLow, uHigh);
        weightedAvx2(chroma.v, chroma.weights, chroma.taps, x, vLow, vHigh);
        // Luma in the same lane order as the sums.
        const __m256i y16 = sixteenAvx2(luma + x);
        // Unpacking with zeros widens luma without a sign, and the shift comes after it, so high
        // bits are not lost in 16-bit lanes.
        const __m256i yLow =
            _mm256_sll_epi32(_mm256_unpacklo_epi16(y16, _mm256_setzero_si256()), count);
        const __m256i yHigh =
            _mm256_sll_epi32(_mm256_unpackhi_epi16(y16, _mm256_setzero_si256()), count);
        const __m256i low = pixelsAvx2(m, yLow, uLow, vLow);
        const __m256i high = pixelsAvx2(m, yHigh, uHigh, vHigh);
        // The first store joins the lower lanes, pixels 0-3 and 4-7; the second the upper ones,
        // 8-11 and 12-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }
    return x;
}
// The same, sixteen lanes at a time.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i sixteenAvx512(
    const std::uint8_t* p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i sixteenAvx512(
    const std::uint16_t* p) {
    return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i thirtyTwoAvx512(
    const std::uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i thirtyTwoAvx512(
    const std::uint16_t* p) {
    return _mm512_loadu_si512(p);
}

// The 256-bit steps at twice the width, 32 outputs at a time. The two must stay equal in
// arithmetic, because one run of outputs can be split between them.
template <typename Sample>
__attribute__((target("avx512f,avx512bw"))) int horizontalPairsAvx512(
    const Sample* src, int srcWidth, int shift, std::int16_t* out, int begin, int end,
    const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps, const std::int16_t* oddTaps,
    int taps) {
    const int furthest = std::max(run.evenOffset, run.oddOffset) + taps - 1;
    // Words 0-3 of each 128-bit lane are the even outputs, 4-7 the odd ones.
    const __m512i interleave =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    const __m512i max15 = _mm512_set1_epi32(Max15);
    const __m128i count = _mm_cvtsi32_si128(shift);
    int i = begin;
    // The same right-edge test with 16 samples a load; what it turns down may still fit the
    // narrower kernel.
    for (; i + 16 <= end && i + furthest + 16 <= srcWidth; i += 16) {
        __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
        for (int k = 0; k < taps; ++k) {
            even = _mm512_add_epi32(
                even,
                _mm512_madd_epi16(sixteenAvx512(src + i + run.evenOffset + k),
                                  _mm512_set1_epi32(static_cast<std::uint16_t>(evenTaps[k]))));
            odd = _mm512_add_epi32(
                odd, _mm512_madd_epi16(sixteenAvx512(src + i + run.oddOffset + k),
                                       _mm512_set1_epi32(static_cast<std::uint16_t>(oddTaps[k]))));
        }
        even = _mm512_min_epi32(_mm512_sra_epi32(even, count), max15);
        odd = _mm512_min_epi32(_mm512_sra_epi32(odd, count), max15);
        const __m512i packed = _mm512_shuffle_epi8(_mm512_packs_epi32(even, odd), interleave);
        _mm512_storeu_si512(out + 2 * i, packed);
    }
    return i;
}

// weightedAvx2 over 32 samples. The unpacking stays within each 128-bit lane, so `low` holds
// samples 0-3, 8-11, 16-19 and 24-27, and `high` the four after each.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void weightedAvx512(
    const std::int16_t* const* rows, const std::int16_t* weights, int taps, int x, __m512i& low,
    __m512i& high) {
    low = high = _mm512_set1_epi32((1 << 9) - (128 << 19));
    for (int j = 0; j < taps; j += 2) {
        const __m512i a = _mm512_loadu_si512(rows[j] + x);
        const bool pair = j + 1 < taps;
        const __m512i b = pair ? _mm512_loadu_si512(rows[j + 1] + x) : _mm512_setzero_si512();
        const std::uint32_t w =
            static_cast<std::uint16_t>(weights[j]) |
            (pair ? std::uint32_t{static_cast<std::uint16_t>(weights[j + 1])} << 16 : 0u);
        const __m512i both = _mm512_set1_epi32(static_cast<int>(w));
        low = _mm512_add_epi32(low, _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), both));
        high = _mm512_add_epi32(high, _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), both));
    }
    low = _mm512_srai_epi32(low, 10);
    high = _mm512_srai_epi32(high, 10);
}

// The same clip as channelAvx2, needed before the shift for the same reason.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i channelAvx512(
    __m512i value) {
    const __m512i clipped = _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()),
                                             _mm512_set1_epi32((1 << 30) - 1));
    return _mm512_srli_epi32(clipped, 22);
}

// pixelsAvx2 for sixteen pixels; rounding, coefficients and byte order have to match it, or a seam
// would show where the kernels meet in a row.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i pixelsAvx512(
    const YuvToArgb::Matrix& m, __m512i y, __m512i u, __m512i v) {
    const __m512i luma =
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(y, _mm512_set1_epi32(m.yOffset)),
                                            _mm512_set1_epi32(m.yCoeff)),
                         _mm512_set1_epi32(1 << 21));
    const __m512i r = _mm512_add_epi32(luma, _mm512_mullo_epi32(v, _mm512_set1_epi32(m.vToR)));
    const __m512i g =
        _mm512_add_epi32(_mm512_add_epi32(luma, _mm512_mullo_epi32(v, _mm512_set1_epi32(m.vToG))),
                         _mm512_mullo_epi32(u, _mm512_set1_epi32(m.uToG)));
    const __m512i b = _mm512_add_epi32(luma, _mm512_mullo_epi32(u, _mm512_set1_epi32(m.uToB)));
    return _mm512_or_si512(
        _mm512_or_si512(_mm512_set1_epi32(0xFF), _mm512_slli_epi32(channelAvx512(r), 8)),
        _mm512_or_si512(_mm512_slli_epi32(channelAvx512(g), 16),
                        _mm512_slli_epi32(channelAvx512(b), 24)));
}

// 32 pixels a step: the unpacked halves hold samples 0-3, 8-11, ... and
// 4-7, 12-15, ..., put back in order as 128-bit blocks.
template <typename Sample>
__attribute__((target("avx512f,avx512bw"))) int rowAvx512(const YuvToArgb::Matrix& m,
                                                          const Sample* luma, int lumaShift,
                                                          const RowChroma& chroma,
                                                          std::uint32_t* out, int width) {
    const __m128i count = _mm_cvtsi32_si128(lumaShift);
    // Indices count 64-bit halves of blocks, 0-7 from `low` and 8-15 from `high`. So `first` takes
    // pixels 0-3, 4-7, 8-11 and 12-15, and `second` goes on from 16 to 31.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m512i uLow, uHigh, vLow, vHigh;
        weightedAvx512(chroma.u, chroma.weights, chroma.taps, x, uLow, uHigh);
        weightedAvx512(chroma.v, chroma.weights, chroma.taps, x, vLow, vHigh);
        const __m512i y16 = thirtyTwoAvx512(luma + x);
        const __m512i yLow =
            _mm512_sll_epi32(_mm512_unpacklo_epi16(y16, _mm512_setzero_si512()), count);
        const __m512i yHigh =
            _mm512_sll_epi32(_mm512_unpackhi_epi16(y16, _mm512_setzero_si512()), count);
        const __m512i low = pixelsAvx512(m, yLow, uLow, vLow);
        const __m512i high = pixelsAvx512(m, yHigh, uHigh, vHigh);
        _mm512_storeu_si512(out + x, _mm512_permutex2var_epi64(low, first, high));
        _mm512_storeu_si512(out + x + 16, _mm512_permutex2var_epi64(low, second, high));
    }
    return x;
}

// Uses the 256-bit kernel for Avx512 too; processors with AVX-512 also have AVX2.
template <typename Sample>
int identity(Vectors vectors, const Sample* src, int up, std::int16_t* out, int width) {
    return vectors == Vectors::None ? 0 : horizontalIdentityAvx2(src, up, out, width);
}

// Runs the kernels from widest to narrowest, each starting where the last stopped. With begin 0,
// end 30 and source to spare, the 512-bit one does i = 0 to 15 and the 256-bit one 16 to 23, and
// 24 is returned. In the other order the wide kernel would find next to nothing left.
template <typename Sample>
int pairs(Vectors vectors, const Sample* src, int srcWidth, int shift, std::int16_t* out, int begin,
          int end, const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps,
          const std::int16_t* oddTaps, int taps) {
    int i = begin;
    if (vectors == Vectors::Avx512) {
        i = horizontalPairsAvx512(src, srcWidth, shift, out, i, end, run, evenTaps, oddTaps, taps);
    }
    if (vectors != Vectors::None) {
        i = horizontalPairsAvx2(src, srcWidth, shift, out, i, end, run, evenTaps, oddTaps, taps);
    }
    return i;
}

// Chains the kernels as pairs() does: at width 120 the 512-bit one stops at 96, the other at 112,
// and the last eight pixels are the caller's.
template <typename Sample>
int row(Vectors vectors, const YuvToArgb::Matrix& m, const Sample* luma, int lumaShift,
        const RowChroma& chroma, std::uint32_t* out, int width) {
    int x = 0;
    if (vectors == Vectors::Avx512) x = rowAvx512(m, luma, lumaShift, chroma, out, width);
    if (vectors != Vectors::None) x = rowAvx2(m, luma, lumaShift, chroma, out, x, width);
    return x;
}
#else
template <typename Sample>
int identity(Vectors, const Sample*, int, std::int16_t*, int) {
    return 0;
}
// Returns begin, not 0, as the caller resumes from the result and begin need not be 0.
template <typename Sample>
int pairs(Vectors, const Sample*, int, int, std::int16_t*, int begin, int,
          const YuvToArgb::PeriodicRun&, const std::int16_t*, const std::int16_t*, int) {
    return begin;
}
template <typename Sample>
int row(Vectors, const YuvToArgb::Matrix&, const Sample*, int, const RowChroma&, std::uint32_t*,
        int) {
    return 0;
}
#endif

}  // namespace

// The kernels do not test the processor again, so callers may pass a narrower value than this but
// not a wider one, which would run instructions the processor lacks.
Vectors widestVectors() {
#if QUILTRA_YUV_X86
    // Found on the first call and kept. The byte and word operations at 512 bits need avx512bw, so
    // a processor with avx512f alone falls to the AVX2 test.
    static const Vectors widest =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? Vectors::Avx512
        : __builtin_cpu_supports("avx2")                                        ? Vectors::Avx2
                                                                                : Vectors::None;
    return widest;
#else
    return Vectors::None;
#endif
}

// One plain overload per sample type, so that the templates and intrinsics stay out of the header.
int identityWide(Vectors vectors, const std::uint8_t* src, int up, std::int16_t* out, int width) {
    return identity(vectors, src, up, out, width);
}
int identityWide(Vectors vectors, const std::uint16_t* src, int up, std::int16_t* out, int width) {
    return identity(vectors, src, up, out, width);
}

// Returns a pair index i, not an output index: outputs before 2 * i are written, for pairs from
// begin on.
int pairsWide(Vectors vectors, const std::uint8_t* src, int srcWidth, int shift, std::int16_t* out,
              int begin, int end, const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps,
              const std::int16_t* oddTaps, int taps) {
    return pairs(vectors, src, srcWidth, shift, out, begin, end, run, evenTaps, oddTaps, taps);
}
int pairsWide(Vectors vectors, const std::uint16_t* src, int srcWidth, int shift, std::int16_t* out,
              int begin, int end, const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps,
              const std::int16_t* oddTaps, int taps) {
    return pairs(vectors, src, srcWidth, shift, out, begin, end, run, evenTaps, oddTaps, taps);
}

// Returns a pixel count, 0 when no kernel ran; pixels from there on are left untouched in `out`.
int rowWide(Vectors vectors, const YuvToArgb::Matrix& m, const std::uint8_t* luma, int lumaShift,
            const RowChroma& chroma, std::uint32_t* out, int width) {
    return row(vectors, m, luma, lumaShift, chroma, out, width);
}
int rowWide(Vectors vectors, const YuvToArgb::Matrix& m, const std::uint16_t* luma, int lumaShift,
            const RowChroma& chroma, std::uint32_t* out, int width) {
    return row(vectors, m, luma, lumaShift, chroma, out, width);
}

}  // namespace pipeline::media::yuv
