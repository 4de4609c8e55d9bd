// The separable renderer of an axis-aligned scale-and-translate matrix (all
// the module sends), beside its plain per-pixel twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "filter_plan.h"
#include "refhost/image.h"
#include "transform_geometry.h"
#include "transform_source_plane.h"

namespace refhost::detail {

// Weights and edge coverage are computed once per column and per row. The
// fast path keeps each source row through the horizontal weights in a
// ring, per strip of output columns, so that the 17 renderings of a blurred
// tile each pass over rows still in cache.
// Source rows through the horizontal weights, kept while the vertical
// weights still need them: per thread, so that bands run in parallel.
struct AxisRing {
    std::vector<float> rows;
    std::vector<std::int32_t> held;  // by strip and slot: the source row held, or -1
};

class AxisRenderer {
  public:
    // Sets the renderer up for one matrix, reusing its memory. strips is the
    // number of strips of the output area, each of which keeps its own
    // record of the source rows its part of the ring holds.
    void prepare(const AxisMap& map, Box box, std::int32_t srcWidth, std::int32_t srcHeight,
                 Kernel kernel, bool uniformRuns, std::int32_t strips);

    const Box& box() const { return box_; }

    // The source rows the drawing reads: [first, end).
    std::int32_t sourceRow0() const { return sourceRow0_; }
    std::int32_t sourceRow1() const { return sourceRow1_; }

    // Makes ring ready to serve this renderer's blocks, holding no rows.
    void clear(AxisRing& ring) const;

    // The memory it holds, in bytes.
    std::size_t bytes() const;

    // Adds columns [c0, c1) of rows [y0, y1) (output coordinates, inside
    // the box) into acc, whose element 0 is column accX0 of row y0 and whose
    // rows are accStride floats apart. strip names the ring record of these
    // columns: the same columns always come with the same strip.
    // src holds every source row the drawing reads (see PremulPlane::make).
    void addBlock(const PremulPlane& src, AxisRing& ring, std::int32_t y0, std::int32_t y1,
                  std::int32_t c0, std::int32_t c1, std::int32_t strip, float* acc,
                  std::int32_t accX0, std::ptrdiff_t accStride) const;

    // The plain definition of the same: each pixel of row y from the source
    // pixels, horizontal weights first, then vertical, by the operations
    // addBlock performs.
    void addRowPlain(const ImageWorld& src, std::int32_t y, float* acc, std::int32_t accX0) const;

  private:
    float horizontalPlain(const ImageWorld& src, std::int32_t j, std::int32_t i, int c) const;
    const float* horizontal(const PremulPlane& src, AxisRing& ring, std::int32_t j,
                            std::int32_t strip, std::int32_t i0, std::int32_t i1) const;
    void spans(const float* s, float* out, std::int32_t i0, std::int32_t i1) const;
    void findSpans();
    float* slot(AxisRing& ring, std::int32_t j, std::int32_t strip, bool& held) const;
    void columns(const float* s, float* out, std::int32_t i0, std::int32_t i1) const;
    bool addPairFused(const PremulPlane& src, AxisRing& ring, std::int32_t j, float wy0, float wy1,
                      std::int32_t strip, std::int32_t i0, std::int32_t i1, float* out) const;
    void findUniformRun();

    Box box_;
    FilterPlan px_, py_;
    std::int32_t slots_ = 1;
    std::int32_t width_ = 0;
    std::int32_t strips_ = 1;
    std::int32_t sourceRow0_ = 0, sourceRow1_ = 0;
    std::int32_t runStart_ = 0, runEnd_ = 0, runTaps_ = 0;
    float runWeight0_ = 0.0f, runWeight1_ = 0.0f;
    std::vector<std::pair<std::int32_t, std::int32_t>> spans_;  // [first, end) columns
};

}  // namespace refhost::detail
