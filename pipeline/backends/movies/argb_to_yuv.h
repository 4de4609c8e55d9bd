// Rendered ARGB frames into planar 8-bit YUV for the encoder, with exactly
// the bytes of the swscale call the movie sink made alone before
// (SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, same size, full-range
// RGB in, limited-range YUV out), and several times faster.
//
// The converter works as that call does: each pixel's Y, U and V in 14 bits
// by the library's fixed-point matrix, luma taken as it is, chroma reduced
// to the output's subsampling by a bicubic filter across each row and then
// down the rows, the sums rounded and clipped where it rounds and clips
// them. The filters are built at setup by the library's integer arithmetic,
// and the wide kernels do the plain loops' arithmetic lane by lane.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "yuv_to_argb.h"

namespace pipeline::media {

class ArgbToYuv {
  public:
    // A converter for frames of this size into yuv420p, yuv422p or yuv444p,
    // as swscale converts them after sws_setColorspaceDetails(default, 1,
    // coefficients, 0, 0, 1 << 16, 1 << 16); nullptr for any other format,
    // a size below 4 x 4, a libswscale other than FFmpeg 5.1's (6.7) or off
    // x86-64, where swscale stays. `coefficients` are
    // sws_getCoefficients(space)'s.
    static std::unique_ptr<ArgbToYuv> make(int width, int height, AVPixelFormat format,
                                           const int coefficients[4]);

    // One frame: ARGB bytes (alpha is ignored) `srcStride` apart into the
    // three planes. Safe to call from several threads at once.
    void convert(const std::uint8_t* src, std::ptrdiff_t srcStride, std::uint8_t* const dst[3],
                 const int dstStride[3], YuvKernels kernels = YuvKernels::Widest) const;

    int width() const { return width_; }
    int height() const { return height_; }

    // Built by make() only; public for std::make_unique.
    using Filter = swscale::Filter;
    // The library's 15-bit matrix rows for Y, U and V over R, G and B.
    struct Matrix {
        int y[3] = {}, u[3] = {}, v[3] = {};
    };
    // Outputs [begin, end) whose horizontal filter is the same taps at
    // positions 2 i + offset: done by the wide kernel.
    struct PeriodicRun {
        int begin = 0, end = 0, offset = 0;
    };
    ArgbToYuv(int width, int height, int chromaWidth, int chromaHeight, Filter horizontal,
              Filter vertical, Matrix matrix);

  private:
    int width_, height_, chromaWidth_, chromaHeight_;
    Filter horizontal_, vertical_;  // chroma's; luma is taken as it is
    Matrix matrix_;
    PeriodicRun periodic_;
};

}  // namespace pipeline::media
