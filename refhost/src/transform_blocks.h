// Drawing the renderings of a transform: every rendering of a block of
// output is summed into an accumulator in matrix order, then the sum,
// scaled by 1/N, is composited, so the destination is read and written
// once however many matrices there are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "refhost/services.h"
#include "transform_axis.h"
#include "transform_bands.h"
#include "transform_general.h"
#include "transform_geometry.h"
#include "transform_source_plane.h"

namespace refhost::detail {

// Output columns of a strip. A block of a band by a strip keeps the
// accumulator and the rows each renderer is reusing close in cache; much
// narrower strips cost more in per-row overhead than they save.
inline constexpr std::int32_t StripWidth = 256;

// One rendering in matrix order: the renderings of a pixel are summed in
// the order of their matrices.
struct Rendering {
    bool axis;
    std::size_t index;  // into the axis or the general renderers
    Box box;
    Box inner;  // the pixels of box it covers whole (all, some or none)
};

// Working memory for drawing bands, one per thread, reused from one
// transform to the next.
struct BandMemory {
    std::vector<float> acc;  // the accumulator of a block
    // The columns each row of a block covers partly, found once for all
    // its strips.
    std::array<std::vector<std::pair<std::int32_t, std::int32_t>>, HookInterval> partial;
    std::vector<AxisRing> rings;  // by axis renderer
};

struct Renderings {
    const ImageWorld& source;            // as the plain definitions read it
    PremulPlane* plane;                  // what the fast separable path reads; null when none
    std::span<const AxisRenderer> axis;  // prepared with strips
    std::span<const GeneralRenderer> general;
    std::span<const Rendering> order;
    Box area;             // the union of the renderings' boxes
    std::int32_t strips;  // 1 with the fast paths off
    bool fast;
    std::int64_t parallelFrom;  // pixel renderings from which bands run in parallel
};

inline std::int32_t stripsOf(const Box& area, bool fast) {
    return fast ? (area.x1 - area.x0 + StripWidth - 1) / StripWidth : 1;
}

// Makes m ready for the blocks of r: an accumulator wide enough and rings
// that hold no rows.
void prepareBandMemory(const Renderings& r, BandMemory& m);

// Draws rows [y0, y1) of r (inside its area, at most HookInterval of them)
// onto destination, through memory prepared for r. Each pixel is made by
// the same operations whichever rows are drawn together.
void drawBlockRows(const Renderings& r, const CompositeMode& mode, float weight, std::int32_t y0,
                   std::int32_t y1, BandMemory& memory, ImageWorld& destination);

// The source rows r's separable renderers read, [first, end), and their
// making in the plane (in parallel when asked) before any block reads them.
std::pair<std::int32_t, std::int32_t> sourceRowsOf(const Renderings& r);
void makeSourceRows(PremulPlane& plane, std::int32_t j0, std::int32_t j1, bool parallel);

// Draws them over area onto destination, band by band, calling the hook
// before each band; bands run in parallel when the drawing is large.
ErrorCode drawRenderings(const Renderings& r, const CompositeMode& mode, float weight,
                         const RowHook& rowHook, ImageWorld& destination);

}  // namespace refhost::detail
