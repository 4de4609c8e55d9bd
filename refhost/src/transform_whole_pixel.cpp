/*
 * Composites source pixels straight onto the destination, shifted by whole pixels. drawWholePixels
 * splits the box into bands of HookInterval rows and hands them to runBands through a RowDrawer,
 * which reports progress to the row hook and draws each run of bands with drawWholePixelRows. That
 * function can also be called directly for some rows, and only such a caller can say that the
 * pixels are still clear.
 */
#include "transform_whole_pixel.h"

#include <cstdlib>

#include "composite.h"
#include "row_kernels.h"
#include "transform_bands.h"

namespace refhost::detail {

void drawWholePixelRows(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
                        const CompositeMode& mode, float weight, std::int32_t y0, std::int32_t y1,
                        bool ontoClear, ImageWorld& destination) {
    const std::int32_t n = box.x1 - box.x0;
    // The alpha add kernels take no weight, so they serve only full opacity; anything else goes
    // pixel by pixel.
    const bool alphaAdd = mode.transferMode == TransferAlphaAdd && mode.opacity == 255;
    // An output larger than the caches is written past them.
    constexpr std::int64_t StreamFrom = std::int64_t{16} << 20;
    // The whole destination counts, not the box, and a negative rowBytes counts by its size. Rows
    // of 8192 bytes reach the limit at 2048 rows: 16,777,216 bytes.
    const bool streamed =
        std::abs(static_cast<std::int64_t>(destination.rowBytes)) * destination.height >=
        StreamFrom;
    for (std::int32_t y = y0; y < y1; ++y) {
        // The shift is undone to find the source: with dx = 5, output column 8 reads source column
        // 3.
        const Pixel* s = pixelAt(source, box.x0 - dx, y - dy);
        Pixel* d = pixelAt(destination, box.x0, y);
        if (alphaAdd && ontoClear && streamed) {
            alphaAddOntoClearStreamed(s, d, n);
        } else if (alphaAdd && ontoClear) {
            alphaAddOntoClear(s, d, n);
        } else if (alphaAdd) {
            alphaAddPixels(s, d, n);
        } else {
            for (std::int32_t i = 0; i < n; ++i) {
                // Whole pixels are covered whole.
                compositePixel(mode.transferMode, premultiply(s[i]), weight, d[i],
                               AlphaRounding::Nearest);
            }
        }
    }
    // Once after the last row, so that a caller gets its rows back with the streamed stores
    // finished.
    if (streamed) streamedStoresDone();
}

namespace {

class RowDrawer final : public BandDrawer {
  public:
    RowDrawer(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
              const CompositeMode& mode, float weight, const RowHook& rowHook,
              ImageWorld& destination)
        : source_(source),
          dx_(dx),
          dy_(dy),
          box_(box),
          mode_(mode),
          weight_(weight),
          rowHook_(rowHook),
          destination_(destination) {}

    ErrorCode hook(std::int32_t band) override {
        // The hook is told the rows before this band and the rows in all, counted from the top of
        // the box; an unset hook lets the drawing go on.
        return rowHook_ ? rowHook_(band * HookInterval, box_.y1 - box_.y0) : NoError;
    }

    void draw(std::int32_t first, std::int32_t end, bool) override {
        // end is exclusive, and the last band may be short, so its end is held to the box.
        const std::int32_t y1 = std::min(box_.y1, box_.y0 + end * HookInterval);
        drawWholePixelRows(source_, dx_, dy_, box_, mode_, weight_, box_.y0 + first * HookInterval,
                           y1, false, destination_);
    }

  private:
    // References, so the drawer must not outlive the call that made it.
    const ImageWorld& source_;
    const std::int32_t dx_, dy_;
    const Box box_;
    const CompositeMode& mode_;
    const float weight_;
    const RowHook& rowHook_;
    ImageWorld& destination_;
};

}  // namespace

ErrorCode drawWholePixels(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
                          const CompositeMode& mode, float weight, const RowHook& rowHook,
                          std::int64_t parallelFrom, ImageWorld& destination) {
    RowDrawer drawer(source, dx, dy, box, mode, weight, rowHook, destination);
    const std::int32_t rows = box.y1 - box.y0;
    // Widened before multiplying, so a large box cannot overflow 32 bits.
    const bool parallel = static_cast<std::int64_t>(box.x1 - box.x0) * rows >= parallelFrom;
    // Rounded up so that leftover rows get a band: were HookInterval 16, 40 rows would make 3.
    return runBands((rows + HookInterval - 1) / HookInterval, parallel, drawer);
}

}  // namespace refhost::detail
