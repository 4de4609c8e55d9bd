// The whole-pixel path: one rendering at scale 1 moved by whole pixels
// composites source pixels directly, with no resampling. With the fast
// paths off the same drawing goes through the plain separable definition
// (transform_axis.h), which this path must match bit for bit.
#pragma once

#include <cstdint>

#include "refhost/services.h"
#include "transform_geometry.h"

namespace refhost::detail {

// Draws the pixels of source moved by (dx, dy) onto box of destination
// (inside both), each scaled by weight, by the mode; in parallel bands
// from parallelFrom pixels.
// Rows [y0, y1) of the same (inside box), on this thread. ontoClear tells
// that every pixel they cover is still transparent black, so that alpha add
// at full opacity is a copy of the visible source pixels.
void drawWholePixelRows(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
                        const CompositeMode& mode, float weight, std::int32_t y0, std::int32_t y1,
                        bool ontoClear, ImageWorld& destination);

ErrorCode drawWholePixels(const ImageWorld& source, std::int32_t dx, std::int32_t dy, Box box,
                          const CompositeMode& mode, float weight, const RowHook& rowHook,
                          std::int64_t parallelFrom, ImageWorld& destination);

}  // namespace refhost::detail
