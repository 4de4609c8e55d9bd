#include "channel_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace quiltra_python {
namespace {

// Below this many bytes a frame converts on the calling thread: handing
// rows to other threads costs more than it saves.
constexpr std::size_t ParallelBytes = std::size_t{1} << 20;
// Rows a thread takes at once: about 256 KiB of pixels, fewer hand-overs
// than smaller pieces for the same balance on a 4K frame.
constexpr std::size_t BytesPerTask = std::size_t{1} << 18;

#if defined(__x86_64__) && defined(__GNUC__)
// Built once per target, each call resolved to the widest the processor
// has: AVX2 turns a 4K frame a quarter faster than SSE2.
#define QUILTRA_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILTRA_WIDE_CLONES
#endif

// A pixel's four bytes as the word they spell in memory order, whatever
// the processor's byte order: RGBA -> ARGB moves the last byte first,
// ARGB -> RGBA the first byte last, and BGRA <-> ARGB reverses all four.
std::uint32_t lastByteFirst(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) return std::rotl(w, 8);
    return std::rotr(w, 8);
}

std::uint32_t firstByteLast(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) return std::rotr(w, 8);
    return std::rotl(w, 8);
}

std::uint32_t reversed(std::uint32_t w) { return __builtin_bswap32(w); }

// The word whose bytes in memory are a, b, c, d.
std::uint32_t word(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    if constexpr (std::endian::native == std::endian::little) {
        return a | b << 8 | c << 16 | d << 24;
    }
    return a << 24 | b << 16 | c << 8 | d;
}

// One row of n pixels, word by word: loads and stores through memcpy, which
// the compiler turns into vector moves, as numpy's rows need no alignment.
template <typename Op>
void words(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, std::int32_t n,
           Op op) {
    for (std::int32_t x = 0; x < n; ++x) {
        std::uint32_t w;
        std::memcpy(&w, from + 4 * x, 4);
        w = op(w);
        std::memcpy(to + 4 * x, &w, 4);
    }
}

template <typename Op>
void wordsInPlace(std::uint8_t* pixels, std::int32_t n, Op op) {
    for (std::int32_t x = 0; x < n; ++x) {
        std::uint32_t w;
        std::memcpy(&w, pixels + 4 * x, 4);
        w = op(w);
        std::memcpy(pixels + 4 * x, &w, 4);
    }
}

// The packed rows of four bytes a pixel, each way.
QUILTRA_WIDE_CLONES void rowToHost(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                   std::int32_t n, bool bgr) {
    if (bgr) {
        words(from, to, n, reversed);
    } else {
        words(from, to, n, lastByteFirst);
    }
}

QUILTRA_WIDE_CLONES void rowFromHost(const std::uint8_t* __restrict from,
                                     std::uint8_t* __restrict to, std::int32_t n, bool bgr) {
    if (bgr) {
        words(from, to, n, reversed);
    } else {
        words(from, to, n, firstByteLast);
    }
}

QUILTRA_WIDE_CLONES void rowFromHostInPlace(std::uint8_t* pixels, std::int32_t n, bool bgr) {
    if (bgr) {
        wordsInPlace(pixels, n, reversed);
    } else {
        wordsInPlace(pixels, n, firstByteLast);
    }
}

// Three bytes a pixel, opaque.
void opaqueRow(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, std::int32_t n,
               bool bgr) {
    const int red = bgr ? 2 : 0;
    const int blue = bgr ? 0 : 2;
    for (std::int32_t x = 0; x < n; ++x) {
        const std::uint8_t* p = from + 3 * x;
        const std::uint32_t w = word(255, p[red], p[1], p[blue]);
        std::memcpy(to + 4 * x, &w, 4);
    }
}

// Any strides: a view such as image[..., :3] or image[:, ::2].
void stridedRow(const ArrayPixels& a, const std::uint8_t* from, std::uint8_t* to, bool bgr) {
    const std::ptrdiff_t red = (bgr ? 2 : 0) * a.channelStride;
    const std::ptrdiff_t green = a.channelStride;
    const std::ptrdiff_t blue = (bgr ? 0 : 2) * a.channelStride;
    const std::ptrdiff_t alpha = 3 * a.channelStride;
    for (std::int32_t x = 0; x < a.width; ++x, from += a.pixelStride, to += 4) {
        to[0] = a.channels == 4 ? from[alpha] : 255;
        to[1] = from[red];
        to[2] = from[green];
        to[3] = from[blue];
    }
}

// Runs row(y) for every row, on the shared threads when the frame is large.
template <typename Row>
void eachRow(std::int32_t width, std::int32_t height, Row row) {
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
    if (rowBytes * static_cast<std::size_t>(height) < ParallelBytes) {
        for (std::int32_t y = 0; y < height; ++y) row(y);
        return;
    }
    const auto grain = static_cast<std::int32_t>(std::max<std::size_t>(1, BytesPerTask / rowBytes));
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, height, grain),
                      [&](const tbb::blocked_range<std::int32_t>& rows) {
                          for (std::int32_t y = rows.begin(); y < rows.end(); ++y) row(y);
                      });
}

}  // namespace

void toHost(const ArrayPixels& from, bool bgr, refhost::Image& to) {
    const bool packed = from.channelStride == 1 && from.pixelStride == from.channels;
    eachRow(from.width, from.height, [&](std::int32_t y) {
        const std::uint8_t* source = from.data + y * from.rowStride;
        std::uint8_t* target = to.row(y);
        if (!packed) {
            stridedRow(from, source, target, bgr);
        } else if (from.channels == 3) {
            opaqueRow(source, target, from.width, bgr);
        } else {
            rowToHost(source, target, from.width, bgr);
        }
    });
}

void fromHost(const refhost::Image& from, bool bgr, std::uint8_t* to, std::ptrdiff_t rowStride) {
    eachRow(from.width(), from.height(), [&](std::int32_t y) {
        rowFromHost(from.row(y), to + y * rowStride, from.width(), bgr);
    });
}

void fromHostInPlace(refhost::Image& image, bool bgr) {
    fromHostInPlace(image.row(0), image.width(), image.height(), image.rowBytes(), bgr);
}

void fromHostInPlace(std::uint8_t* origin, std::int32_t width, std::int32_t height,
                     std::ptrdiff_t rowStride, bool bgr) {
    eachRow(width, height,
            [&](std::int32_t y) { rowFromHostInPlace(origin + y * rowStride, width, bgr); });
}

}  // namespace quiltra_python
