// fillImage and copyImage.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "composite.h"
#include "filter_plan.h"
#include "pixel_lanes.h"
#include "refhost/error.h"
#include "refhost/services.h"
#include "row_kernels.h"

namespace refhost {
namespace {

// Right and bottom are exclusive. Empty rectangles pass, which leaves copyImage to decide what an
// empty side means.
bool rectInside(const ImageRect& r, const ImageWorld& w) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= w.width && r.bottom <= w.height;
}

}  // namespace

// A rectangle reaching outside the image is clipped, where copyImage would refuse it: columns -10
// to 20 fill 0 to 20. A null rectangle means the whole image, and a null colour means transparent
// black.
ErrorCode fillImage(ImageWorld& image, const Pixel8* colour, const ImageRect* rect) {
    if (!isAddressable(image)) return HostErrorInvalidArgument;
    ImageRect r{0, 0, image.width, image.height};
    if (rect != nullptr) {
        r.left = std::max(rect->left, 0);
        r.top = std::max(rect->top, 0);
        r.right = std::min(rect->right, image.width);
        r.bottom = std::min(rect->bottom, image.height);
    }
    // Nothing left after clipping counts as success, and it keeps the width below from being zero
    // or negative.
    if (r.left >= r.right || r.top >= r.bottom) return NoError;
    const std::size_t n = static_cast<std::size_t>(r.right - r.left);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        Pixel* row = pixelAt(image, r.left, y);
        if (colour == nullptr) {
            std::memset(static_cast<void*>(row), 0, 4 * n);
        } else {
            const Pixel p{colour->alpha, colour->red, colour->green, colour->blue};
            std::fill(row, row + n, p);
        }
    }
    return NoError;
}

// Copies one rectangle onto another, resampling when their sizes differ. Null rectangles stand for
// the whole image, and both must lie inside their images.
ErrorCode copyImage(const ImageWorld& source, ImageWorld& destination, const ImageRect* sourceRect,
                    const ImageRect* destinationRect) {
    if (!isAddressable(source) || !isAddressable(destination)) return HostErrorInvalidArgument;
    const ImageRect sr = sourceRect ? *sourceRect : ImageRect{0, 0, source.width, source.height};
    const ImageRect dr =
        destinationRect ? *destinationRect : ImageRect{0, 0, destination.width, destination.height};
    if (!rectInside(sr, source) || !rectInside(dr, destination)) return HostErrorInvalidArgument;
    const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    if (dw == 0 || dh == 0) return NoError;
    // An empty source has no pixels to sample, so the destination rectangle is cleared to
    // transparent black.
    if (sw == 0 || sh == 0) {
        ImageWorld d = destination;
        return fillImage(d, nullptr, &dr);
    }

    // Equal sizes need no filter. The bytes carry over exactly, including any colour stored under
    // zero alpha, which the filtered path below would turn to 0.
    if (sw == dw && sh == dh) {
        for (std::int32_t y = 0; y < dh; ++y) {
            std::memmove(pixelAt(destination, dr.left, dr.top + y),
                         pixelAt(source, sr.left, sr.top + y), 4 * static_cast<std::size_t>(dw));
        }
        return NoError;
    }

    try {
        using detail::Kernel;
        // The plans count source pixels from the rectangle's corner, so taps past its edge fold
        // onto the edge pixel and never read neighbours outside it. Halving 100 columns gives
        // scale 0.5: output 0 is centred at 1.0, and its weights for columns 0 to 3 are 0.5,
        // 0.375, 0.125 and 0.
        const auto px = detail::buildFilterPlan(0, dw, static_cast<double>(dw) / sw, 0.0, sw,
                                                Kernel::Smooth, false);
        const auto py = detail::buildFilterPlan(0, dh, static_cast<double>(dh) / sh, 0.0, sh,
                                                Kernel::Smooth, false);
        // Bands of destination rows, each with its own rows and ring, on
        // the shared threads when the copy is large: every pixel is made by
        // the same operations either way.
        auto band = [&](std::int32_t y0, std::int32_t y1) {
            // Horizontal pass for every source row the vertical pass needs,
            // kept in a ring as the window of rows moves down.
            const std::int32_t slots = py.maxCount;
            // One output row needs at most slots consecutive source rows, so their remainders
            // modulo slots differ and none overwrites another still in use: with 5 slots, rows 3
            // to 7 land in 3, 4, 0, 1, 2. The -1 marks a slot as empty, as no source row has that
            // number.
            std::vector<float> ring(static_cast<std::size_t>(slots) * dw * 4);
            std::vector<std::int32_t> ringRow(static_cast<std::size_t>(slots), -1);
            // Each source row once in floats: (1, r, g, b) and the alpha
            // apart, so a tap is one multiply of four lanes by its
            // alpha-weighted weight, as a * w, r * (a * w), ... in the
            // per-pixel definition.
            std::vector<float> colour(static_cast<std::size_t>(sw) * 4),
                alpha(static_cast<std::size_t>(sw));
            auto horizontal = [&](std::int32_t j) -> const float* {
                const std::size_t slot = static_cast<std::size_t>(j % slots);
                float* out = ring.data() + slot * dw * 4;
                // Neighbouring output rows often share source rows, so a row already in its slot
                // is not filtered again.
                if (ringRow[slot] == j) return out;
                ringRow[slot] = j;
                const Pixel* s = pixelAt(source, sr.left, sr.top + j);
                detail::bytesToFloats(colour.data(), reinterpret_cast<const std::uint8_t*>(s),
                                      4 * sw);
                for (std::int32_t x = 0; x < sw; ++x) {
                    float& a = colour[4 * static_cast<std::size_t>(x)];
                    alpha[static_cast<std::size_t>(x)] = a;
                    a = 1.0f;
                }
                for (std::int32_t i = 0; i < dw; ++i) {
                    const float* w = px.weights.data() + px.weightOffset[i];
                    const float* a = alpha.data() + px.first[i];
                    const float* c = colour.data() + 4 * static_cast<std::ptrdiff_t>(px.first[i]);
                    Lanes sum{0, 0, 0, 0};
                    for (std::int32_t k = 0; k < px.count[i]; ++k) {
                        sum += loadLanes(c + 4 * static_cast<std::ptrdiff_t>(k)) * (a[k] * w[k]);
                    }
                    storeLanes(out + 4 * static_cast<std::ptrdiff_t>(i), sum);
                }
                return out;
            };
            std::vector<float> acc(static_cast<std::size_t>(dw) * 4);
            for (std::int32_t y = y0; y < y1; ++y) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                const float* wy = py.weights.data() + py.weightOffset[y];
                for (std::int32_t k = 0; k < py.count[y]; ++k) {
                    const float* h = horizontal(py.first[y] + k);
                    const float w = wy[k];
                    detail::addWeighted(acc.data(), h, w, 4 * dw);
                }
                Pixel* d = pixelAt(destination, dr.left, dr.top + y);
                for (std::int32_t i = 0; i < dw; ++i) {
                    const float* p = acc.data() + 4 * i;
                    // The sums are weighted by alpha, so dividing by it restores straight colour.
                    // An opaque pixel of red 200 averaged evenly with a transparent one gives
                    // alpha 128 and still red 200.
                    d[i] = detail::unpremultiply(p[0], p[1], p[2], p[3], detail::roundByte(p[0]));
                }
            }
        };
        constexpr std::int64_t ParallelFrom = 1 << 15;  // pixels; smaller copies stay here
        constexpr std::int32_t BandRows = 16;
        // The product is widened to 64 bits before multiplying. A 200 by 100 result, 20000 pixels,
        // stays on this thread, while 256 by 128 reaches the limit of 32768 and is split.
        if (static_cast<std::int64_t>(dw) * dh < ParallelFrom) {
            band(0, dh);
        } else {
            // Bands write separate destination rows and share only the plans and the source, which
            // they just read, so no locking is needed. A row near a band's border may be filtered
            // once in each band.
            tbb::parallel_for(
                tbb::blocked_range<std::int32_t>(0, dh, BandRows),
                [&](const tbb::blocked_range<std::int32_t>& r) { band(r.begin(), r.end()); });
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory inside a worker also arrives here, because TBB rethrows a task's
        // exception in the calling thread. Other bands may already have written their rows by
        // then, so the destination can be partly updated.
        return HostErrorOutOfMemory;
    }
    return NoError;
}

}  // namespace refhost
