// fillImage and copyImage.
#include <algorithm>
#include <cstring>

#include "refhost/error.h"
#include "refhost/services.h"
#include "resize_copy.h"

namespace refhost {
namespace {

// Edges are half-open, so an empty rectangle passes, even one at the far edge with left == right
// == width.
bool rectInside(const ImageRect& r, const ImageWorld& w) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom &&
           r.right <= w.width && r.bottom <= w.height;
}

}  // namespace

ErrorCode fillImage(ImageWorld& image, const Pixel8* colour, const ImageRect* rect) {
    if (!isAddressable(image)) return HostErrorInvalidArgument;
    ImageRect r{0, 0, image.width, image.height};
    if (rect != nullptr) {
        // Clipping may cross the edges: on a 100-pixel-wide image, -10 to 20 becomes 0 to 20,
        // while 120 to 130 becomes 120 to 100, which the test below treats as nothing to fill.
        r.left = std::max(rect->left, 0);
        r.top = std::max(rect->top, 0);
        r.right = std::min(rect->right, image.width);
        r.bottom = std::min(rect->bottom, image.height);
    }
    if (r.left >= r.right || r.top >= r.bottom) return NoError;
    const std::size_t n = static_cast<std::size_t>(r.right - r.left);
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        Pixel* row = pixelAt(image, r.left, y);
        if (colour == nullptr) {
            // Cleared row by row, as rowBytes may exceed the pixels' 4 * n bytes and a narrower
            // rectangle must leave its neighbours alone.
            std::memset(static_cast<void*>(row), 0, 4 * n);
        } else {
            const Pixel p{colour->alpha, colour->red, colour->green, colour->blue};
            std::fill(row, row + n, p);
        }
    }
    return NoError;
}

ErrorCode copyImage(const ImageWorld& source, ImageWorld& destination, const ImageRect* sourceRect,
                    const ImageRect* destinationRect) {
    if (!isAddressable(source) || !isAddressable(destination)) return HostErrorInvalidArgument;
    const ImageRect sr = sourceRect ? *sourceRect : ImageRect{0, 0, source.width, source.height};
    const ImageRect dr =
        destinationRect ? *destinationRect : ImageRect{0, 0, destination.width, destination.height};
    // Unlike fillImage, a rectangle reaching outside its image is refused, not clipped, since
    // clipping one side would change the scale.
    if (!rectInside(sr, source) || !rectInside(dr, destination)) return HostErrorInvalidArgument;
    const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    if (dw == 0 || dh == 0) return NoError;
    // With no source pixels to sample, the destination rectangle becomes all zero bytes. An empty
    // destination has already returned, so nothing is written for it.
    if (sw == 0 || sh == 0) {
        ImageWorld d = destination;
        return fillImage(d, nullptr, &dr);
    }

    if (sw == dw && sh == dh) {
        for (std::int32_t y = 0; y < dh; ++y) {
            std::memmove(pixelAt(destination, dr.left, dr.top + y),
                         pixelAt(source, sr.left, sr.top + y), 4 * static_cast<std::size_t>(dw));
        }
        return NoError;
    }

    // Reached when either dimension differs, such as 100 x 50 onto 100 x 25; all four lengths are
    // at least 1 here, so neither scale is zero or infinite.
    return detail::resizeCopy(source, sr, destination, dr);
}

}  // namespace refhost
