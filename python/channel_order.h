// Pixels between numpy's channel orders (RGBA, BGRA, RGB, BGR) and the
// host's ARGB, a 32-bit word at a time and, for a large frame, over the
// host's shared threads. Plain C++ over pointers: callers may run these
// without the interpreter lock.
#pragma once

#include <refhost/image.h>

#include <cstddef>
#include <cstdint>

namespace quiltra_python {

// An H x W x C array of bytes as numpy describes it: any strides, negative
// ones included, in bytes.
struct ArrayPixels {
    const std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    int channels = 4;  // 4, or 3 for opaque pixels
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t pixelStride = 0;
    std::ptrdiff_t channelStride = 0;
};

// Writes every pixel of `to`, whose size is the array's. bgr: the array is
// BGRA or BGR, else RGBA or RGB.
void toHost(const ArrayPixels& from, bool bgr, refhost::Image& to);

// Writes the image's pixels as RGBA (or BGRA) rows of 4 * width bytes,
// rowStride apart, starting at `to`.
void fromHost(const refhost::Image& from, bool bgr, std::uint8_t* to, std::ptrdiff_t rowStride);

// The image's own pixels turned to RGBA (or BGRA) where they lie.
void fromHostInPlace(refhost::Image& image, bool bgr);

// The same for host pixels in memory of the caller's: rows of 4 * width
// bytes, rowStride apart, row 0 at origin.
void fromHostInPlace(std::uint8_t* origin, std::int32_t width, std::int32_t height,
                     std::ptrdiff_t rowStride, bool bgr);

}  // namespace quiltra_python
