// One transform prepared for drawing: what transformImage would draw and
// how, kept so that its rows can be drawn at once or later, among others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "axis_plans.h"
#include "refhost/services.h"
#include "transform_axis.h"
#include "transform_blocks.h"
#include "transform_general.h"
#include "transform_geometry.h"
#include "transform_source_plane.h"

namespace refhost::detail {

// A matrix's drawing, placed: its box in the output, the pixels of it
// covered whole, and the map or inverse it draws by.
struct Placement {
    Box box, inner;
    bool axis;
    AxisMap map;
    Matrix3 inverse;
};

class PreparedTransform {
  public:
    // The refusals of transformImage, which depend on nothing but the call.
    static ErrorCode check(const ImageWorld& source, std::span<const Matrix3> matrices,
                           const CompositeMode& mode, const ImageWorld& destination);

    // Checks the call as transformImage does and prepares its drawing,
    // reusing this object's memory; draws nothing. The pixels of source
    // (or of the copy made when it overlaps destination) are read only when
    // rows are drawn. With shareWeights, its separable renderers are left
    // for shareWeights(plans) to give weights kept there, and plans.build()
    // to build, before anything else is asked of it.
    ErrorCode prepare(const ImageWorld& source, std::span<const Matrix3> matrices,
                      const CompositeMode& mode, const ImageRect* destinationRect,
                      const ImageWorld& destination, const TransformOptions& options,
                      bool shareWeights = false);
    void shareWeights(AxisPlans& plans);

    bool empty() const { return empty_; }
    // The output pixels it may touch.
    const Box& area() const { return area_; }
    const ImageWorld& source() const { return source_; }
    bool copiesWholePixels() const { return wholePixels_; }
    std::int64_t work() const;

    // Its separable renderers read a premultiplied plane of the source:
    // plane is that plane, begun for this drawing, and makeSourceRows
    // makes every row they read before any row is drawn.
    bool needsPlane() const { return !empty_ && !wholePixels_ && fast_ && axisUsed_ > 0; }
    void usePlane(PremulPlane* plane) { plane_ = plane; }
    PremulPlane* plane() const { return plane_; }
    // Whole pixels at full opacity by alpha add: onto clear pixels, a copy
    // that writes every pixel of its area.
    bool copiesOntoClear() const {
        return !empty_ && wholePixels_ && mode_.transferMode == TransferAlphaAdd &&
               mode_.opacity == 255;
    }
    std::pair<std::int32_t, std::int32_t> sourceRows() const { return sourceRowsOf(view()); }

    // Rows [y0, y1) of its area, at most HookInterval of them, on this
    // thread, through memory prepareMemory made ready for this drawing.
    // ontoClear: every pixel they touch is still transparent black.
    void prepareMemory(BandMemory& memory) const;
    void drawRows(std::int32_t y0, std::int32_t y1, BandMemory& memory, bool ontoClear,
                  ImageWorld& destination) const;

    // Draws all of it now, in bands, calling rowHook before each.
    ErrorCode draw(const RowHook& rowHook, ImageWorld& destination) const;

    std::size_t bytes() const;

  private:
    Renderings view() const;

    bool empty_ = true;
    ImageWorld source_{};
    std::vector<Pixel> copied_;
    CompositeMode mode_{};
    float weight_ = 0.0f;
    bool fast_ = true;
    std::int64_t parallelFrom_ = 0;
    Kernel kernel_ = Kernel::Smooth;
    Box area_{};
    // Whole pixels: one rendering at scale 1 moved by (dx_, dy_) over area_.
    bool wholePixels_ = false;
    std::int32_t dx_ = 0, dy_ = 0;
    // Else the separable and general renderings, summed block by block.
    std::vector<Placement> placed_;
    std::vector<AxisRenderer> axis_;  // kept with their memory; the first axisUsed_ are live
    std::vector<std::size_t> axisPlacement_;  // each live renderer's index in placed_
    std::size_t axisUsed_ = 0;
    std::vector<GeneralRenderer> general_;
    std::vector<Rendering> renderings_;
    std::int32_t strips_ = 1;
    PremulPlane* plane_ = nullptr;
};

}  // namespace refhost::detail
