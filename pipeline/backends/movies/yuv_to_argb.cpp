/*
 * Turns YUV pictures into ARGB in fixed point, in two stages: a setup per picture format, then
 * conversion by slices of rows. make() derives subsampling and depth from the format, builds both
 * chroma filters and the colour matrix, and the constructor then searches the horizontal filter
 * for stretches that allow a shortcut. convertRows() checks the samples, picks a vector set and
 * sample type, and runs convertSamples(), which interpolates chroma rows into a local cache and
 * mixes them with luma. Wide kernels begin a row and scalar loops finish what they leave, so both
 * must agree bit for bit. Conversion changes no member; slices share just the finished setup.
 */
#include "yuv_to_argb.h"

#include <algorithm>
#include <cstdlib>

#include "swscale_filter.h"
#include "yuv_to_argb_kernels.h"

namespace pipeline::media {
namespace {

using yuv::Max15;
using yuv::RowChroma;
using yuv::RowRule;
using yuv::Vectors;

using swscale::HorizontalAlign;
using swscale::HorizontalOne;
using swscale::VerticalAlign;
using swscale::VerticalOne;

// A 16.16 step to 16-bit fixed point at 2^16 as the library rounds it.
int toCoefficient(std::int64_t value) {
    // Half is added before the shift, so the result is rounded to nearest: 76309 << 13 is 9538.6
    // in this scale and becomes 9539.
    const auto r = static_cast<int>((value + (1 << 15)) >> 16);
    return r < -0x7FFF ? -0x8000 : std::min(r, 0x7FFF);
}

// The coefficients arrive as V to red, U to blue, U to green, V to green. The two for green are
// negated here because argbPixel() adds its terms.
YuvToArgb::Matrix matrixFor(const int coefficients[4], bool fullRange) {
    std::int64_t vr = coefficients[0], ub = coefficients[1];
    std::int64_t ug = -coefficients[2], vg = -coefficients[3];
    std::int64_t y = 1 << 16, yOffset = 0;
    if (fullRange) {
        // Chroma spans 224 codes in the matrices; full range's spans 255.
        vr = vr * 224 / 255;
        // Multiplying before dividing keeps the precision, and 64 bits leave room for it: 104597
        // becomes 91881.
        ub = ub * 224 / 255;
        ug = ug * 224 / 255;
        vg = vg * 224 / 255;
    } else {
        // Stretches 219 luma codes to 255: 65536 becomes 76309, in the end a yCoeff of 9539. The
        // offset of 16 ends as 8192, which is 16 << 9, the scale convertSamples() gives luma.
        y = y * 255 / 219;
        yOffset = 16 << 16;
    }
    return {toCoefficient(yOffset * (1 << 9)), toCoefficient(y * (1 << 13)),
            toCoefficient(vr * (1 << 13)),     toCoefficient(vg * (1 << 13)),
            toCoefficient(ug * (1 << 13)),     toCoefficient(ub * (1 << 13))};
}

// The library's 32-bit channel, clipped to 30 bits, to a byte.
inline std::uint32_t channelByte(std::uint32_t value) {
    // The sum may have wrapped as unsigned; read as signed, a channel below black is negative and
    // clips to 0. The upper limit shifted by 22 is 255.
    const auto v = static_cast<std::int32_t>(value);
    return static_cast<std::uint32_t>(std::clamp(v, 0, (1 << 30) - 1)) >> 22;
}

// Takes luma and chroma in the matrix's scale. Limited-range white without chroma: 235 << 9 is
// 120320, less 8192 is 112128, times 9539 plus the rounding half 1 << 21 is 1071686144, and
// shifted down by 22 that is 255.
inline std::uint32_t argbPixel(const YuvToArgb::Matrix& m, int y, int u, int v) {
    const std::uint32_t luma = static_cast<std::uint32_t>((y - m.yOffset) * m.yCoeff + (1 << 21));
    // The chroma products are added as unsigned because they may pass 31 bits, where signed
    // overflow would be undefined.
    const std::uint32_t r =
        luma + static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(m.vToR);
    const std::uint32_t g = luma +
                            static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(m.vToG) +
                            static_cast<std::uint32_t>(u) * static_cast<std::uint32_t>(m.uToG);
    const std::uint32_t b =
        luma + static_cast<std::uint32_t>(u) * static_cast<std::uint32_t>(m.uToB);
    // Bytes a, r, g, b in memory.
    return 0xFFu | channelByte(r) << 8 | channelByte(g) << 16 | channelByte(b) << 24;
}

// Picks how an output row blends its chroma rows. Two taps that are not negative and sum to 4096
// take a short form: 4096 and 0 give First, 1024 and 3072 give Mean.
RowRule ruleOf(const YuvToArgb::Filter& vertical, int y) {
    if (vertical.taps != 2) return RowRule::Weighted;
    // Read as unsigned, a negative tap becomes 32768 or more, so the sum test below fails and the
    // row stays Weighted.
    const auto t0 = static_cast<std::uint16_t>(vertical.coeffs[2 * y]);
    const auto t1 = static_cast<std::uint16_t>(vertical.coeffs[2 * y + 1]);
    if (t0 + t1 != 4096 || t1 > 4096) return RowRule::Weighted;
    return t1 < 2048 ? RowRule::First : RowRule::Mean;
}

// The library's horizontal pass: 14-bit taps, the sum shifted down to 15
// bits (by 7 for bytes, by the depth less one for deeper samples).
template <typename Sample>
void horizontalScalar(const Sample* src, int srcWidth, int shift, std::int16_t* out, int begin,
                      int end, const YuvToArgb::Filter& f) {
    for (int x = begin; x < end; ++x) {
        const int pos = f.position[x];
        const std::int16_t* taps = f.coeffs.data() + static_cast<std::size_t>(x) * f.taps;
        int sum = 0;
        // Taps past the row's end are zero.
        for (int k = 0; k < f.taps && pos + k < srcWidth; ++k) sum += src[pos + k] * taps[k];
        // Only the top is clipped: the bicubic's negative taps can push a sum past white or below
        // zero, and a negative result is kept for the vertical pass. A flat row of 255 gives 255 *
        // 16384 >> 7 = 32640.
        out[x] = static_cast<std::int16_t>(std::min(sum >> shift, Max15));
    }
}

// Luma is taken as it is: 15 bits, then 19 as the chroma.
template <typename Sample>
void rowScalar(const YuvToArgb::Matrix& m, const Sample* luma, int lumaShift,
               const RowChroma& chroma, std::uint32_t* out, int begin, int end) {
    for (int x = begin; x < end; ++x) {
        int u = 0, v = 0;
        chroma.at(x, u, v);
        out[x] = argbPixel(m, luma[x] << lumaShift, u, v);
    }
}

}  // namespace

YuvToArgb::YuvToArgb(int width, int height, int chromaWidth, int chromaHeight, int shift,
                     Filter horizontal, Filter vertical, Matrix matrix)
    : width_(width),
      height_(height),
      chromaWidth_(chromaWidth),
      chromaHeight_(chromaHeight),
      shift_(shift),
      horizontal_(std::move(horizontal)),
      vertical_(std::move(vertical)),
      matrix_(matrix) {
    // Tests what the taps do rather than where they start: near the right border a padded filter
    // is moved left, so the full tap of an output may be its last one and still be an identity.
    horizontalIdentity_ = true;
    for (int x = 0; x < width_ && horizontalIdentity_; ++x) {
        const int pos = horizontal_.position[x];
        for (int k = 0; k < horizontal_.taps; ++k) {
            const int expected = pos + k == x ? HorizontalOne : 0;
            if (horizontal_.coeffs[static_cast<std::size_t>(x) * horizontal_.taps + k] !=
                expected) {
                horizontalIdentity_ = false;
            }
        }
    }
    // The longest run of output pairs around the middle whose taps and
    // positions repeat the middle pair's.
    if (!horizontalIdentity_ && width_ >= 4 && horizontal_.taps <= 8) {
        // Works in pairs because with half-width chroma two outputs advance one chroma sample. An
        // odd width breaks this: 960 samples to 1919 is a step of 32785 instead of 32768, so the
        // taps drift from pair to pair and the run is shorter.
        const int pairs = width_ / 2, middle = pairs / 2, n = horizontal_.taps;
        const auto taps = [&](int x) {
            return horizontal_.coeffs.data() + static_cast<std::size_t>(x) * n;
        };
        const int evenOffset = horizontal_.position[2 * middle] - middle;
        const int oddOffset = horizontal_.position[2 * middle + 1] - middle;
        const auto repeats = [&](int i) {
            return horizontal_.position[2 * i] - i == evenOffset &&
                   horizontal_.position[2 * i + 1] - i == oddOffset &&
                   std::equal(taps(2 * i), taps(2 * i) + n, taps(2 * middle)) &&
                   std::equal(taps(2 * i + 1), taps(2 * i + 1) + n, taps(2 * middle + 1));
        };
        int begin = middle, end = middle + 1;
        while (begin > 0 && repeats(begin - 1)) --begin;
        while (end < pairs && repeats(end)) ++end;
        // Pair i reads from sample i plus its offset, so this keeps the first read at 0 or later:
        // offsets of -2 and -1 let the run begin at pair 2 at the earliest.
        begin = std::max(begin, -std::min(evenOffset, oddOffset));
        // Without a run periodic_ stays 0 to 0, and the scalar pass does the whole row.
        if (end > begin) periodic_ = {2 * begin, 2 * end, evenOffset, oddOffset};
    }
}

std::unique_ptr<YuvToArgb> YuvToArgb::make(int width, int height, AVPixelFormat format,
                                           const int coefficients[4], bool fullRange) {
    // The first switch doubles as the list of supported formats, while the second falls back to 8
    // bits. A deeper format must be added to both, or its samples would be read as bytes.
    int shiftX = 0, shiftY = 0, depth = 8;
    switch (format) {
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
        case AV_PIX_FMT_YUV420P12:
        case AV_PIX_FMT_YUV420P10:
        case AV_PIX_FMT_YUV420P:
            shiftX = shiftY = 1;
            break;
        case AV_PIX_FMT_YUV422P12:
        case AV_PIX_FMT_YUV422P10:
        case AV_PIX_FMT_YUV422P:
            shiftX = 1;
            break;
        case AV_PIX_FMT_YUV444P12:
        case AV_PIX_FMT_YUV444P10:
        case AV_PIX_FMT_YUV444P:
            break;
        default:
            return nullptr;
    }
    switch (format) {
        case AV_PIX_FMT_YUV420P10:
        case AV_PIX_FMT_YUV422P10:
        case AV_PIX_FMT_YUV444P10:
            depth = 10;
            break;
        case AV_PIX_FMT_YUV420P12:
        case AV_PIX_FMT_YUV422P12:
        case AV_PIX_FMT_YUV444P12:
            depth = 12;
            break;
        default:
            break;
    }
    if (width < 1 || height < 1 || !coefficients || !swscale::matchedLibrary()) return nullptr;
    // Negating around the shift rounds up, so an odd size keeps its last chroma sample: 5 becomes
    // 3.
    const int chromaWidth = -(-width >> shiftX), chromaHeight = -(-height >> shiftY);
    Filter horizontal, vertical;
    if (!swscale::buildFilter(chromaWidth, width, HorizontalAlign, HorizontalOne, horizontal) ||
        !swscale::buildFilter(chromaHeight, height, VerticalAlign, VerticalOne, vertical) ||
        vertical.taps > RowChroma::MaxTaps) {
        return nullptr;
    }
    // Bytes are shifted down by 7 after the 14-bit taps, deeper samples by
    // their depth less one.
    auto converter = std::make_unique<YuvToArgb>(
        width, height, chromaWidth, chromaHeight, depth == 8 ? ByteShift : depth - 1,
        std::move(horizontal), std::move(vertical), matrixFor(coefficients, fullRange));
    // The library takes the two apart first, as they are.
    if (format == AV_PIX_FMT_NV12) converter->paired_ = Paired::UFirst;
    if (format == AV_PIX_FMT_NV21) converter->paired_ = Paired::VFirst;
    return converter;
}

// Bytes cannot exceed their depth; for deeper samples this scans just the luma and chroma rows
// that the slice reads.
bool YuvToArgb::withinDepth(const YuvPlanes& src, int first, int end) const {
    if (shift_ == ByteShift) return true;
    const int depth = shift_ + 1;
    unsigned above = 0;
    const auto scan = [&](int plane, int row0, int row1, int samples) {
        for (int y = row0; y < row1; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint16_t*>(src.data[plane] + y * src.stride[plane]);
            // Or-ing a row together finds a stray high bit without a branch per sample: with 10
            // bits, 1023 >> 10 is 0 and 1024 >> 10 is 1.
            std::uint16_t bits = 0;
            for (int x = 0; x < samples; ++x) bits = static_cast<std::uint16_t>(bits | row[x]);
            above |= bits >> depth;
        }
    };
    scan(0, first, end, width_);
    // The chroma rows these output rows interpolate from.
    int top = chromaHeight_, bottom = 0;
    for (int y = first; y < end; ++y) {
        top = std::min(top, vertical_.position[y]);
        bottom = std::max(bottom, std::min(vertical_.position[y] + vertical_.taps, chromaHeight_));
    }
    // U and V are scanned as separate planes. That holds because the paired formats make() accepts
    // are 8 bits and have returned above.
    scan(1, top, bottom, chromaWidth_);
    scan(2, top, bottom, chromaWidth_);
    return above == 0;
}

// Clamps the range to the picture; an empty one succeeds. The depth check must stay ahead of the
// conversion, since false promises an untouched dst.
bool YuvToArgb::convertRows(const YuvPlanes& src, std::uint8_t* dst, std::ptrdiff_t dstStride,
                            int first, int end, YuvKernels kernels) const {
    first = std::max(first, 0);
    end = std::min(end, height_);
    if (first >= end) return true;
    if (!withinDepth(src, first, end)) return false;
    const Vectors widest = yuv::widestVectors();
    // std::min relies on Vectors being ordered from narrow to wide, so asking for Avx2 never
    // selects more than the processor has.
    const Vectors vectors = kernels == YuvKernels::Scalar ? Vectors::None
                            : kernels == YuvKernels::Avx2 ? std::min(widest, Vectors::Avx2)
                                                          : widest;
    if (shift_ == ByteShift) {
        convertSamples<std::uint8_t>(src, dst, dstStride, first, end, static_cast<int>(vectors));
    } else {
        convertSamples<std::uint16_t>(src, dst, dstStride, first, end, static_cast<int>(vectors));
    }
    return true;
}

template <typename Sample>
void YuvToArgb::convertSamples(const YuvPlanes& src, std::uint8_t* dst, std::ptrdiff_t dstStride,
                               int first, int end, int vectorSet) const {
    const auto vectors = static_cast<Vectors>(vectorSet);
    // lumaShift brings the depths to one scale, so one matrix serves them: 235 << 9, 940 << 7 and
    // 3760 << 5 are each 120320.
    const int shift = shift_, lumaShift = 16 - shift_;
    const auto rowOf = [&](int plane, int row) {
        return reinterpret_cast<const Sample*>(src.data[plane] + row * src.stride[plane]);
    };
    // The interpolated chroma rows in a ring, each slot tagged with its row.
    const int slots = vertical_.taps;
    const std::size_t rowLength = static_cast<std::size_t>(width_);
    // One slot per tap for each of U and V. Consecutive rows fall in different slots, so the rows
    // one output needs are held together: with 4 taps rows 3 to 6 use slots 3, 0, 1, 2, and row 7
    // then replaces row 3. Being local, the ring lets slices run in parallel.
    std::vector<std::int16_t> ring(rowLength * slots * 2);
    std::vector<int> held(static_cast<std::size_t>(slots) * 2, -1);
    std::vector<Sample> apart(paired_ != Paired::No ? chromaWidth_ : 0);
    const auto interpolated = [&](int plane, int row) -> const std::int16_t* {
        const std::size_t slot = static_cast<std::size_t>(plane - 1) * slots + row % slots;
        std::int16_t* out = ring.data() + slot * rowLength;
        if (held[slot] == row) return out;
        held[slot] = row;
        const Sample* in = nullptr;
        if (paired_ == Paired::No) {
            in = rowOf(plane, row);
        } else {
            // One plane of U and V in turn.
            const bool second = (plane == 2) == (paired_ == Paired::UFirst);
            // With UFirst, U starts at offset 0 and V at 1; with VFirst it is the other way round.
            const Sample* both = rowOf(1, row) + (second ? 1 : 0);
            for (int x = 0; x < chromaWidth_; ++x) apart[x] = both[2 * x];
            in = apart.data();
        }
        int done = 0;
        if (horizontalIdentity_) {
            done = yuv::identityWide(vectors, in, 14 - shift, out, width_);
            for (int x = done; x < width_; ++x) {
                // Equals a full tap of 1 << 14 shifted down by `shift`. No clip is needed: 255 <<
                // 7 is 32640 and 4095 << 3 is 32760.
                out[x] = static_cast<std::int16_t>(in[x] << (14 - shift));
            }
            return out;
        }
        int pairsDone = periodic_.begin;
        if (periodic_.end > periodic_.begin) {
            // The run's first pair; its taps stand for the whole run, even output first and odd
            // right after.
            const std::size_t middle = static_cast<std::size_t>(periodic_.begin) * horizontal_.taps;
            pairsDone =
                2 * yuv::pairsWide(vectors, in, chromaWidth_, shift, out, periodic_.begin / 2,
                                   periodic_.end / 2, periodic_, horizontal_.coeffs.data() + middle,
                                   horizontal_.coeffs.data() + middle + horizontal_.taps,
                                   horizontal_.taps);
        }
        // The kernel's result counts as the pair index where it stopped, not as a number of pairs
        // done, so these two calls fill the outputs before the run and those from there to the
        // row's end.
        horizontalScalar(in, chromaWidth_, shift, out, 0, periodic_.begin, horizontal_);
        horizontalScalar(in, chromaWidth_, shift, out, pairsDone, width_, horizontal_);
        return out;
    };

    for (int y = first; y < end; ++y) {
        RowChroma chroma{ruleOf(vertical_, y),
                         vertical_.taps,
                         vertical_.coeffs.data() + static_cast<std::size_t>(y) * vertical_.taps,
                         {},
                         {}};
        const int top = vertical_.position[y];
        for (int j = 0; j < vertical_.taps; ++j) {
            // Rows past the bottom have zero weight; any row stands in.
            const int row = std::min(top + j, chromaHeight_ - 1);
            // The pointers stay valid through this output row, as its rows never share a slot
            // unless they are the same row.
            chroma.u[j] = interpolated(1, row);
            chroma.v[j] = interpolated(2, row);
        }
        const Sample* luma = rowOf(0, y);
        auto* out = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
        int done = 0;
        // The other rules skip the wide kernel; done stays 0 and rowScalar() converts the full
        // width.
        if (chroma.rule == RowRule::Weighted) {
            done = yuv::rowWide(vectors, matrix_, luma, lumaShift, chroma, out, width_);
        }
        rowScalar(matrix_, luma, lumaShift, chroma, out, done, width_);
    }
}

}  // namespace pipeline::media
