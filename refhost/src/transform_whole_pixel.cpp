#include "transform_whole_pixel.h"

#include "composite.h"
#include "transform_blocks.h"

namespace refhost::detail {

ErrorCode drawWholePixels(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
                          const CompositeMode& mode, float weight, const RowHook& rowHook,
                          ImageWorld& destination) {
    const std::int32_t rows = box.y1 - box.y0;
    for (std::int32_t y = box.y0; y < box.y1; ++y) {
        if (rowHook && (y - box.y0) % HookInterval == 0) {
            if (const ErrorCode e = rowHook(y - box.y0, rows)) return e;
        }
        const Pixel* s = pixelAt(source, box.x0 - dx, y - dy);
        Pixel* d = pixelAt(destination, box.x0, y);
        const std::int32_t n = box.x1 - box.x0;
        if (mode.transferMode == TransferAlphaAdd && mode.opacity == 255) {
            alphaAddRow(s, d, n);
            continue;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            // Whole pixels are covered whole.
            compositePixel(mode.transferMode, premultiply(s[i]), weight, d[i],
                           AlphaRounding::Nearest);
        }
    }
    return NoError;
}

}  // namespace refhost::detail
