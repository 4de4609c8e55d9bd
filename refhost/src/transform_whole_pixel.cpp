/*
 * Composites a source moved by whole pixels straight onto the destination, row by row.
 * drawWholePixels cuts the box into bands of HookInterval rows and hands runBands a RowDrawer,
 * whose hook and draw work in band numbers.
 */
#include "transform_whole_pixel.h"

#include "composite.h"
#include "row_kernels.h"
#include "transform_bands.h"

namespace refhost::detail {
namespace {

// Keeps references to the images, mode and hook, so it must not outlive them.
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
        // The hook gets the band's first row, counted from the top of the box, and the box's row
        // count.
        return rowHook_ ? rowHook_(band * HookInterval, box_.y1 - box_.y0) : NoError;
    }

    void draw(std::int32_t first, std::int32_t end, bool) override {
        const std::int32_t y1 = std::min(box_.y1, box_.y0 + end * HookInterval);
        for (std::int32_t y = box_.y0 + first * HookInterval; y < y1; ++y) row(y);
    }

  private:
    void row(std::int32_t y) const {
        // With dx 10, box column 12 reads source column 2. The box must lie inside the moved
        // source, as nothing is clamped here.
        const Pixel* s = pixelAt(source_, box_.x0 - dx_, y - dy_);
        Pixel* d = pixelAt(destination_, box_.x0, y);
        const std::int32_t n = box_.x1 - box_.x0;
        // alphaAddPixels takes no weight, so it serves only at full opacity, where a lone
        // drawing's weight is 1.
        if (mode_.transferMode == TransferAlphaAdd && mode_.opacity == 255) {
            alphaAddPixels(s, d, n);
            return;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            // Whole pixels are covered whole.
            compositePixel(mode_.transferMode, premultiply(s[i]), weight_, d[i],
                           AlphaRounding::Nearest);
        }
    }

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
    // Widened before multiplying: 70000 x 70000 pixels would overflow 32 bits.
    const bool parallel = static_cast<std::int64_t>(box.x1 - box.x0) * rows >= parallelFrom;
    // Rounds up: 2 * HookInterval + 1 rows make three bands, the last cut to one row by draw.
    return runBands((rows + HookInterval - 1) / HookInterval, parallel, drawer);
}

}  // namespace refhost::detail
