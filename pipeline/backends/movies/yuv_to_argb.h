// Decoded planar YUV pictures (8, 10 or 12 bits) into ARGB, with exactly the bytes of
// swscale's accurate path with full-resolution chroma (SWS_BICUBIC |
// SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, same size, full-range output) that
// the movie source used alone before, and several times faster.
//
// The converter works as that path does: each chroma row is interpolated to
// full width by a bicubic filter into 15-bit samples, the rows are
// interpolated to full height, and the colour matrix is applied in fixed
// point with its rounding and clipping. Its filters are built at setup by the
// same integer arithmetic the library uses for them; the wide kernels do that
// arithmetic lane by lane, so they give the scalar kernels' bits.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "swscale_filter.h"

namespace pipeline::media {

// One picture's planes: Y, U, V (or Y and UV, paired).
struct YuvPlanes {
    const std::uint8_t* data[3] = {};
    std::ptrdiff_t stride[3] = {};
};

// Which kernels convert: the widest the processor runs, those for 256-bit
// vectors at most, or the plain loops.
enum class YuvKernels { Widest, Avx2, Scalar };

class YuvToArgb {
  public:
    // A converter for pictures of this size and format, as swscale converts
    // them after sws_setColorspaceDetails(coefficients, fullRange, default,
    // 1, 0, 1 << 16, 1 << 16); nullptr for a format this path does not
    // reproduce (everything but yuv420p, yuv422p and yuv444p in 8, 10 and
    // 12 bits, native endian, and nv12 and nv21), which stays with
    // swscale, as everything does with a libswscale other than FFmpeg 5.1's
    // (6.7) and off x86-64. `coefficients` are sws_getCoefficients(space)'s.
    static std::unique_ptr<YuvToArgb> make(int width, int height, AVPixelFormat format,
                                           const int coefficients[4], bool fullRange);

    // Output rows [first, end) into dst (ARGB bytes, `dstStride` apart, row
    // 0 at dst). Any split of the rows gives the same bytes: the chroma rows
    // a slice needs are interpolated by the slice itself. Safe to call from
    // several threads at once for different rows. False, having written
    // nothing, where a sample those rows read lies above the format's
    // depth (a raw stream may hold any 16 bits): swscale's vector filters
    // take such words as signed and saturate them, which these kernels do
    // not follow, so that picture is left to swscale.
    bool convertRows(const YuvPlanes& src, std::uint8_t* dst, std::ptrdiff_t dstStride, int first,
                     int end, YuvKernels kernels = YuvKernels::Widest) const;

    // The planes a picture has: 2 where U and V share one (NV12), else 3.
    int planes() const { return paired_ == Paired::No ? 3 : 2; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Built by make() only; public for std::make_unique.
    using Filter = swscale::Filter;
    struct Matrix {
        int yOffset = 0, yCoeff = 0, vToR = 0, vToG = 0, uToG = 0, uToB = 0;
    };
    // A run of outputs whose horizontal filter repeats with the chroma
    // subsampling's period: done by the wide kernel.
    struct PeriodicRun {
        int begin = 0, end = 0;  // outputs, begin even
        int evenOffset = 0, oddOffset = 0;
    };
    static constexpr int ByteShift = 7;
    YuvToArgb(int width, int height, int chromaWidth, int chromaHeight, int shift,
              Filter horizontal, Filter vertical, Matrix matrix);

  private:
    bool withinDepth(const YuvPlanes& src, int first, int end) const;
    template <typename Sample>
    void convertSamples(const YuvPlanes& src, std::uint8_t* dst, std::ptrdiff_t dstStride,
                        int first, int end, int vectors) const;

    int width_, height_, chromaWidth_, chromaHeight_;
    int shift_;  // of the horizontal pass's sums, to 15 bits
    enum class Paired { No, UFirst, VFirst } paired_ = Paired::No;
    Filter horizontal_, vertical_;  // chroma's; luma is taken as it is
    Matrix matrix_;
    bool horizontalIdentity_ = false;
    PeriodicRun periodic_;
};

}  // namespace pipeline::media
