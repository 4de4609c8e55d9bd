// The separable renderer of an axis-aligned scale-and-translate matrix (all
// the module sends), beside its plain per-pixel twin.
#pragma once

#include <algorithm>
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

// One axis of a renderer's weights, and what it is made from: renderers
// of the same mapping onto the same output columns (or rows) of a source as
// wide (or high) have the same weights, so the tiles of a frame in one
// column of the grid can share one set (see AxisPlans).
struct AxisPlanKey {
    std::int32_t outStart = 0, outEnd = 0;
    double scale = 1.0, offset = 0.0;
    std::int32_t sourceLength = 0;
    Kernel kernel = Kernel::Smooth;
    bool uniformRuns = false;  // columns only: look for the fast path's runs

    // Bit for bit, so that equal keys build equal weights.
    bool operator==(const AxisPlanKey& o) const;
};

// The column weights, with the stretches the fast path draws in one pass.
struct AxisColumns {
    FilterPlan plan;
    // The longest stretch of two consecutive taps with the same weights.
    std::int32_t runStart = 0, runEnd = 0, runTaps = 0;
    float runWeight0 = 0.0f, runWeight1 = 0.0f;
    std::vector<std::pair<std::int32_t, std::int32_t>> spans;  // [first, end) columns
};

// The row weights, with the source rows they read: [sourceRow0, sourceRow1).
struct AxisRows {
    FilterPlan plan;
    std::int32_t sourceRow0 = 0, sourceRow1 = 0;
};

void buildAxisColumns(AxisColumns& c, const AxisPlanKey& key);
void buildAxisRows(AxisRows& r, const AxisPlanKey& key);

class AxisRenderer {
  public:
    // Sets the renderer up for one matrix, reusing its memory. strips is the
    // number of strips of the output area, each of which keeps its own
    // record of the source rows its part of the ring holds.
    void prepare(const AxisMap& map, Box box, std::int32_t srcWidth, std::int32_t srcHeight,
                 Kernel kernel, bool uniformRuns, std::int32_t strips);
    // The same with weights kept elsewhere, built for columnsKey(...) and
    // rowsKey(...) of the same arguments; they must be built, and outlive
    // the renderer's drawing, before it draws or is asked its source rows.
    void prepare(Box box, std::int32_t strips, const AxisColumns& columns, const AxisRows& rows);
    static AxisPlanKey columnsKey(const AxisMap& map, const Box& box, std::int32_t srcWidth,
                                  Kernel kernel, bool uniformRuns);
    static AxisPlanKey rowsKey(const AxisMap& map, const Box& box, std::int32_t srcHeight,
                               Kernel kernel);

    const Box& box() const { return box_; }

    // The source rows the drawing reads: [first, end).
    std::int32_t sourceRow0() const { return rowWeights().sourceRow0; }
    std::int32_t sourceRow1() const { return rowWeights().sourceRow1; }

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
    // What one addBlock works with, looked up once: its rows make many
    // short calls, each of which would fetch it again.
    struct Walk {
        const AxisColumns& columns;
        std::int32_t slots;
        const PremulPlane& src;
        AxisRing& ring;
        std::int32_t strip, i0, i1;
    };
    const float* horizontal(const Walk& w, std::int32_t j) const;
    static void spans(const AxisColumns& c, const float* s, float* out, std::int32_t i0,
                      std::int32_t i1);
    float* slot(const Walk& w, std::int32_t j, bool& held) const;
    static void columns(const FilterPlan& px, const float* s, float* out, std::int32_t i0,
                        std::int32_t i1);
    bool addPairFused(const Walk& w, std::int32_t j, float wy0, float wy1, float* out) const;

    const AxisColumns& columnWeights() const {
        return columns_ != nullptr ? *columns_ : ownColumns_;
    }
    const AxisRows& rowWeights() const { return rows_ != nullptr ? *rows_ : ownRows_; }
    // The ring rows a strip keeps: as many as an output row's taps.
    std::int32_t slots() const { return std::max(1, rowWeights().plan.maxCount); }

    Box box_;
    std::int32_t width_ = 0;
    std::int32_t strips_ = 1;
    // Its own weights, or (when not null) those it shares.
    AxisColumns ownColumns_;
    AxisRows ownRows_;
    const AxisColumns* columns_ = nullptr;
    const AxisRows* rows_ = nullptr;
};

}  // namespace refhost::detail
