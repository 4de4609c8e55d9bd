#include "argb_to_yuv.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "swscale_filter.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILTRA_ARGB_X86 1
#else
#define QUILTRA_ARGB_X86 0
#endif

namespace pipeline::media {
namespace {

// The library's fixed point for the matrix: 15 bits.
constexpr int MatrixShift = 15;
// Its rounding terms for 14-bit Y (16.5 << 15) and U, V (128.5 << 15) after
// the sum's shift by 9.
constexpr int LumaRound = 0x80100, ChromaRound = 0x400100, SampleShift = 9;
// The largest 15-bit sample.
constexpr int Max15 = (1 << 15) - 1;
using swscale::HorizontalAlign;
using swscale::HorizontalOne;
using swscale::roundedDivide;
using swscale::VerticalAlign;
using swscale::VerticalOne;

// The most chroma rows one output row sums (a reduction by two takes ten).
constexpr int MaxVerticalTaps = 16;

// The library's matrix from the colour space's coefficients, for limited
// range out (it builds only that one here).
ArgbToYuv::Matrix matrixFor(const int coefficients[4]) {
    const std::int64_t vr = coefficients[0], ub = coefficients[1];
    const std::int64_t ug = -coefficients[2], vg = -coefficients[3];
    constexpr std::int64_t One = 65536, Scale = std::int64_t{1} << MatrixShift;
    const std::int64_t cy = One * 255 / 219;
    const std::int64_t w = roundedDivide(One * One * ug, ub);
    const std::int64_t v = roundedDivide(One * One * vg, vr);
    const std::int64_t z = One * One - w - v;
    const std::int64_t lumaDiv = roundedDivide(cy * z, One);
    const std::int64_t uDiv = roundedDivide(ub * z, One), vDiv = roundedDivide(vr * z, One);
    const auto at = [](std::int64_t a, std::int64_t b) {
        return static_cast<int>(roundedDivide(a, b));
    };
    ArgbToYuv::Matrix m;
    m.y[0] = -at(Scale * v, lumaDiv);
    m.y[1] = at(Scale * One * One, lumaDiv);
    m.y[2] = -at(Scale * w, lumaDiv);
    m.u[0] = at(Scale * v, uDiv);
    m.u[1] = -at(Scale * One * One, uDiv);
    m.u[2] = at(Scale * (z + w), uDiv);
    m.v[0] = at(Scale * (v + z), vDiv);
    m.v[1] = -at(Scale * One * One, vDiv);
    m.v[2] = at(Scale * w, vDiv);
    // BT.601 keeps the library's rounded constants in its stead.
    const int* bt601 = sws_getCoefficients(SWS_CS_DEFAULT);
    if (std::equal(coefficients, coefficients + 4, bt601)) {
        const auto fixed = [](double share, int span) {
            return static_cast<int>(share * span / 255 * (1 << MatrixShift) + 0.5);
        };
        m.y[0] = fixed(0.299, 219);
        m.y[1] = fixed(0.587, 219);
        m.y[2] = fixed(0.114, 219);
        m.u[0] = -fixed(0.169, 224);
        m.u[1] = -fixed(0.331, 224);
        m.u[2] = fixed(0.500, 224);
        m.v[0] = fixed(0.500, 224);
        m.v[1] = -fixed(0.419, 224);
        m.v[2] = -fixed(0.081, 224);
    }
    return m;
}

// Pixel x of an ARGB row: bytes a, r, g, b.
inline void channels(const std::uint8_t* row, int x, int& r, int& g, int& b) {
    r = row[4 * x + 1];
    g = row[4 * x + 2];
    b = row[4 * x + 3];
}

inline std::uint8_t clipByte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Luma: 14 bits, to 15 through the unit filter, then rounded to a byte.
void lumaScalar(const ArgbToYuv::Matrix& m, const std::uint8_t* row, std::uint8_t* out, int begin,
                int end) {
    for (int x = begin; x < end; ++x) {
        int r = 0, g = 0, b = 0;
        channels(row, x, r, g, b);
        const int y14 = (m.y[0] * r + m.y[1] * g + m.y[2] * b + LumaRound) >> SampleShift;
        out[x] = clipByte((std::min(2 * y14, Max15) + 64) >> 7);
    }
}

void chromaScalar(const ArgbToYuv::Matrix& m, const std::uint8_t* row, std::int16_t* u,
                  std::int16_t* v, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        int r = 0, g = 0, b = 0;
        channels(row, x, r, g, b);
        u[x] = static_cast<std::int16_t>((m.u[0] * r + m.u[1] * g + m.u[2] * b + ChromaRound) >>
                                         SampleShift);
        v[x] = static_cast<std::int16_t>((m.v[0] * r + m.v[1] * g + m.v[2] * b + ChromaRound) >>
                                         SampleShift);
    }
}

// The horizontal pass: 14-bit taps over 14-bit samples, down to 15 bits.
void horizontalScalar(const std::int16_t* src, int srcWidth, std::int16_t* out, int begin, int end,
                      const ArgbToYuv::Filter& f) {
    for (int x = begin; x < end; ++x) {
        const int pos = f.position[x];
        const std::int16_t* taps = f.coeffs.data() + static_cast<std::size_t>(x) * f.taps;
        int sum = 0;
        for (int k = 0; k < f.taps && pos + k < srcWidth; ++k) sum += src[pos + k] * taps[k];
        out[x] = static_cast<std::int16_t>(std::min(sum >> 13, Max15));
    }
}

// The vertical pass: one row at full weight is rounded to a byte, more are
// summed under 12-bit taps.
void singleScalar(const std::int16_t* row, std::uint8_t* out, int begin, int end) {
    for (int x = begin; x < end; ++x) out[x] = clipByte((row[x] + 64) >> 7);
}

void weightedScalar(const std::int16_t* const* rows, const std::int16_t* taps, int count,
                    std::uint8_t* out, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        int sum = 64 << 12;
        for (int j = 0; j < count; ++j) sum += rows[j][x] * taps[j];
        out[x] = clipByte(sum >> 19);
    }
}

#if QUILTRA_ARGB_X86
// The wide kernels' next block of sixteen outputs: the last is moved back
// to end at `end` where the count is no multiple of sixteen, and makes some
// outputs again, to the same values.
constexpr int nextBlock(int x, int begin, int end) {
    x += 16;
    return x < end && x + 16 > end && end - begin >= 16 ? end - 16 : x;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight pixels' sums of the matrix row (cr, cg, cb) with the rounding term:
// r and b paired in 16-bit lanes, g beside a zero, for the pairwise products.
__attribute__((target("avx2"), always_inline)) inline __m256i matrixAvx2(__m256i px, const int c[3],
                                                                         int round) {
    const __m256i rb = _mm256_and_si256(_mm256_srli_epi32(px, 8), _mm256_set1_epi32(0x00FF00FF));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 16), _mm256_set1_epi32(0xFF));
    const __m256i rbTaps = _mm256_set1_epi32(static_cast<int>(
        (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[0]) & 0xFFFF)));
    const __m256i gTaps = _mm256_set1_epi32(c[1] & 0xFFFF);
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(rb, rbTaps), _mm256_madd_epi16(g, gTaps));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(round)), SampleShift);
}

// Two sets of eight 32-bit lanes as sixteen 16-bit lanes in order.
__attribute__((target("avx2"), always_inline)) inline __m256i packAvx2(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Sixteen 16-bit lanes as sixteen bytes in order, rounded from 15 bits.
__attribute__((target("avx2"), always_inline)) inline __m128i roundBytesAvx2(__m256i s) {
    const __m256i rounded = _mm256_srai_epi16(_mm256_adds_epi16(s, _mm256_set1_epi16(64)), 7);
    const __m256i bytes = _mm256_packus_epi16(rounded, rounded);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

// Luma bytes and full-width chroma from one read of the row.
__attribute__((target("avx2"))) int pixelsAvx2(const ArgbToYuv::Matrix& m, const std::uint8_t* row,
                                               std::uint8_t* luma, std::int16_t* u, std::int16_t* v,
                                               int width) {
    int x = 0;
    for (; x + 16 <= width; x = nextBlock(x, 0, width)) {
        const auto* p = reinterpret_cast<const __m256i*>(row + 4 * x);
        const __m256i first = _mm256_loadu_si256(p), second = _mm256_loadu_si256(p + 1);
        const __m256i y =
            packAvx2(matrixAvx2(first, m.y, LumaRound), matrixAvx2(second, m.y, LumaRound));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x),
                         roundBytesAvx2(_mm256_adds_epi16(y, y)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(u + x),
            packAvx2(matrixAvx2(first, m.u, ChromaRound), matrixAvx2(second, m.u, ChromaRound)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(v + x),
            packAvx2(matrixAvx2(first, m.v, ChromaRound), matrixAvx2(second, m.v, ChromaRound)));
    }
    return x;
}

// Outputs from `begin` on within the run, sixteen at a time: taps in pairs
// over adjacent samples; returns where it stopped.
__attribute__((target("avx2"))) int horizontalAvx2(const std::int16_t* src, std::int16_t* out,
                                                   const ArgbToYuv::PeriodicRun& run,
                                                   const std::int16_t* taps, int count) {
    __m256i pairs[8];
    for (int j = 0; j < count / 2; ++j) {
        pairs[j] = _mm256_set1_epi32(static_cast<int>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(taps[2 * j + 1])) << 16) |
            static_cast<std::uint16_t>(taps[2 * j])));
    }
    const __m256i max15 = _mm256_set1_epi32(Max15);
    int x = run.begin;
    for (; x + 16 <= run.end; x = nextBlock(x, run.begin, run.end)) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const std::int16_t* at = src + 2 * (x + 8 * half) + run.offset;
            __m256i sum = _mm256_setzero_si256();
            for (int j = 0; j < count / 2; ++j) {
                const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * j));
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(s, pairs[j]));
            }
            sums[half] = _mm256_min_epi32(_mm256_srai_epi32(sum, 13), max15);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), packAvx2(sums[0], sums[1]));
    }
    return x;
}

__attribute__((target("avx2"))) int singleAvx2(const std::int16_t* row, std::uint8_t* out,
                                               int width) {
    int x = 0;
    for (; x + 16 <= width; x = nextBlock(x, 0, width)) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), roundBytesAvx2(s));
    }
    return x;
}

// Rows in pairs interleaved, so each product pair is one multiply-add.
__attribute__((target("avx2"))) int weightedAvx2(const std::int16_t* const* rows,
                                                 const std::int16_t* taps, int count,
                                                 std::uint8_t* out, int width) {
    int x = 0;
    for (; x + 16 <= width; x = nextBlock(x, 0, width)) {
        __m256i lo = _mm256_set1_epi32(64 << 12), hi = lo;
        for (int j = 0; j < count; j += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + x));
            const __m256i b =
                j + 1 < count
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j + 1] + x))
                    : _mm256_setzero_si256();
            const int next = j + 1 < count ? taps[j + 1] : 0;
            const __m256i pair = _mm256_set1_epi32(static_cast<int>(
                (static_cast<std::uint32_t>(static_cast<std::uint16_t>(next)) << 16) |
                static_cast<std::uint16_t>(taps[j])));
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
        }
        // The unpacks work within 128-bit halves; packing undoes their order.
        const __m256i words =
            _mm256_packs_epi32(_mm256_srai_epi32(lo, 19), _mm256_srai_epi32(hi, 19));
        const __m256i bytes = _mm256_packus_epi16(words, words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
    return x;
}
#endif

}  // namespace

ArgbToYuv::ArgbToYuv(int width, int height, int chromaWidth, int chromaHeight, Filter horizontal,
                     Filter vertical, Matrix matrix)
    : width_(width),
      height_(height),
      chromaWidth_(chromaWidth),
      chromaHeight_(chromaHeight),
      horizontal_(std::move(horizontal)),
      vertical_(std::move(vertical)),
      matrix_(matrix) {
    // The longest run around the middle whose taps repeat the middle's at
    // positions two samples apart, with every read inside the row.
    const int n = horizontal_.taps;
    if (horizontal_.identity || n > 16 || n % 2 != 0 || chromaWidth_ < 2) return;
    const int middle = chromaWidth_ / 2;
    const int offset = horizontal_.position[middle] - 2 * middle;
    const std::int16_t* taps = horizontal_.coeffs.data() + static_cast<std::size_t>(middle) * n;
    const auto repeats = [&](int i) {
        return horizontal_.position[i] - 2 * i == offset &&
               std::equal(taps, taps + n,
                          horizontal_.coeffs.data() + static_cast<std::size_t>(i) * n);
    };
    int begin = middle, end = middle + 1;
    while (begin > 0 && repeats(begin - 1)) --begin;
    while (end < chromaWidth_ && repeats(end)) ++end;
    // The kernel's reads reach from 2 begin + offset to 2 (end - 1) + offset + n - 1.
    begin = std::max(begin, (-offset + 1) / 2);
    while (end > begin && 2 * (end - 1) + offset + n - 1 >= width_) --end;
    if (end > begin) periodic_ = {begin, end, offset};
}

std::unique_ptr<ArgbToYuv> ArgbToYuv::make(int width, int height, AVPixelFormat format,
                                           const int coefficients[4]) {
    int shiftX = 0, shiftY = 0;
    switch (format) {
        case AV_PIX_FMT_YUV420P:
            shiftX = shiftY = 1;
            break;
        case AV_PIX_FMT_YUV422P:
            shiftX = 1;
            break;
        case AV_PIX_FMT_YUV444P:
            break;
        default:
            return nullptr;
    }
    // Below 4 samples the library's filters take another shape.
    if (width < 4 || height < 4 || !coefficients || !swscale::matchedLibrary()) return nullptr;
    const int chromaWidth = -(-width >> shiftX), chromaHeight = -(-height >> shiftY);
    Filter horizontal, vertical;
    if (!swscale::buildFilter(width, chromaWidth, HorizontalAlign, HorizontalOne, horizontal) ||
        !swscale::buildFilter(height, chromaHeight, VerticalAlign, VerticalOne, vertical) ||
        vertical.taps > MaxVerticalTaps) {
        return nullptr;
    }
    // The wide kernels take the matrix in 16-bit lanes.
    const Matrix matrix = matrixFor(coefficients);
    for (const int* row : {matrix.y, matrix.u, matrix.v}) {
        for (int k = 0; k < 3; ++k) {
            if (row[k] < -0x8000 || row[k] > 0x7FFF) return nullptr;
        }
    }
    return std::make_unique<ArgbToYuv>(width, height, chromaWidth, chromaHeight,
                                       std::move(horizontal), std::move(vertical), matrix);
}

void ArgbToYuv::convert(const std::uint8_t* src, std::ptrdiff_t srcStride,
                        std::uint8_t* const dst[3], const int dstStride[3],
                        YuvKernels kernels) const {
#if QUILTRA_ARGB_X86
    const bool wide = kernels != YuvKernels::Scalar && hasAvx2();
#else
    const bool wide = false;
    (void)kernels;
#endif
    const auto argbRow = [&](int y) { return src + y * srcStride; };
    // Each row's luma is made with its chroma, while the row is in cache.
    std::vector<char> lumaDone(static_cast<std::size_t>(height_), 0);

    // The horizontally filtered chroma rows in a ring, each slot tagged with
    // its row; the full-width samples of one row beside it.
    const int slots = vertical_.taps;
    const std::size_t rowLength = static_cast<std::size_t>(chromaWidth_);
    std::vector<std::int16_t> ring(rowLength * slots * 2);
    std::vector<int> held(static_cast<std::size_t>(slots), -1);
    std::vector<std::int16_t> fullU(static_cast<std::size_t>(width_)), fullV(fullU.size());
    const auto filtered = [&](int row, std::int16_t*& u, std::int16_t*& v) {
        const std::size_t slot = static_cast<std::size_t>(row % slots);
        u = ring.data() + slot * 2 * rowLength;
        v = u + rowLength;
        if (held[slot] == row) return;
        held[slot] = row;
        std::uint8_t* luma = dst[0] + static_cast<std::ptrdiff_t>(row) * dstStride[0];
        int done = 0;
#if QUILTRA_ARGB_X86
        if (wide)
            done = pixelsAvx2(matrix_, argbRow(row), luma, fullU.data(), fullV.data(), width_);
#endif
        lumaScalar(matrix_, argbRow(row), luma, done, width_);
        lumaDone[static_cast<std::size_t>(row)] = 1;
        chromaScalar(matrix_, argbRow(row), fullU.data(), fullV.data(), done, width_);
        if (horizontal_.identity) {
            for (int x = 0; x < width_; ++x) {
                u[x] = static_cast<std::int16_t>(std::min(2 * fullU[x], Max15));
                v[x] = static_cast<std::int16_t>(std::min(2 * fullV[x], Max15));
            }
            return;
        }
        for (const auto& [in, out] : {std::pair{fullU.data(), u}, std::pair{fullV.data(), v}}) {
            int end = periodic_.begin;
#if QUILTRA_ARGB_X86
            if (wide && periodic_.end > periodic_.begin) {
                const std::int16_t* taps =
                    horizontal_.coeffs.data() +
                    static_cast<std::size_t>(periodic_.begin) * horizontal_.taps;
                end = horizontalAvx2(in, out, periodic_, taps, horizontal_.taps);
            }
#endif
            horizontalScalar(in, width_, out, 0, periodic_.begin, horizontal_);
            horizontalScalar(in, width_, out, end, chromaWidth_, horizontal_);
        }
    };

    for (int y = 0; y < chromaHeight_; ++y) {
        const std::int16_t* u[MaxVerticalTaps] = {};
        const std::int16_t* v[MaxVerticalTaps] = {};
        const int top = vertical_.position[y];
        for (int j = 0; j < vertical_.taps; ++j) {
            // Rows past the bottom have zero weight; any row stands in.
            std::int16_t *uRow = nullptr, *vRow = nullptr;
            filtered(std::min(top + j, height_ - 1), uRow, vRow);
            u[j] = uRow;
            v[j] = vRow;
        }
        const std::int16_t* taps =
            vertical_.coeffs.data() + static_cast<std::size_t>(y) * vertical_.taps;
        for (int plane = 1; plane <= 2; ++plane) {
            const std::int16_t* const* rows = plane == 1 ? u : v;
            std::uint8_t* out = dst[plane] + static_cast<std::ptrdiff_t>(y) * dstStride[plane];
            int done = 0;
            if (vertical_.taps == 1) {
#if QUILTRA_ARGB_X86
                if (wide) done = singleAvx2(rows[0], out, chromaWidth_);
#endif
                singleScalar(rows[0], out, done, chromaWidth_);
            } else {
#if QUILTRA_ARGB_X86
                if (wide) done = weightedAvx2(rows, taps, vertical_.taps, out, chromaWidth_);
#endif
                weightedScalar(rows, taps, vertical_.taps, out, done, chromaWidth_);
            }
        }
    }
    // Rows no chroma row weighs.
    for (int y = 0; y < height_; ++y) {
        if (!lumaDone[static_cast<std::size_t>(y)]) {
            lumaScalar(matrix_, argbRow(y), dst[0] + static_cast<std::ptrdiff_t>(y) * dstStride[0],
                       0, width_);
        }
    }
}

}  // namespace pipeline::media
