/*
 * Resamples an image along x and y separately and adds the result into a float accumulator. The
 * build functions turn an AxisPlanKey into column or row weights, and mark the stretches of
 * columns that can be drawn in one pass. After prepare() and clear(), addBlock() takes each output
 * row, fetches the source rows it needs through the column weights from the ring, making those not
 * held, and adds them up by the row weights. The ring is the caller's and remembers rows by number
 * alone, so it must be cleared before it serves another renderer or source. addRowPlain() computes
 * the same sums pixel by pixel without a ring.
 */
#include "transform_axis.h"

#include <algorithm>
#include <bit>

#include "composite.h"
#include "pixel_lanes.h"
#include "row_kernels.h"

namespace refhost::detail {
namespace {

// The premultiplied sample of channel c (a, r, g, b).
float premultipliedChannel(const Pixel& p, int c) {
    const Premul q = premultiply(p);
    return c == 0 ? q.a : c == 1 ? q.r : c == 2 ? q.g : q.b;
}

template <class T>
std::size_t held(const std::vector<T>& v) {
    // Capacity rather than size, because a vector reused for a smaller plan still occupies its old
    // allocation.
    return v.capacity() * sizeof(T);
}

std::size_t held(const FilterPlan& p) {
    return held(p.first) + held(p.count) + held(p.weightOffset) + held(p.weights);
}

// The longest stretch of columns whose taps are two consecutive source
// pixels with the same weights: all but the edges at scale 1.
void findUniformRun(AxisColumns& cols) {
    // Greedy scan: a stretch grows from i until a column breaks the pattern, and the next one
    // starts at that column. Nothing is missed, since any stretch starting inside [i, k) would end
    // at k as well. With equal weights and first values 0, 0, 1, 2, 3, the stretches are [0, 1)
    // and [1, 5).
    const FilterPlan& px = cols.plan;
    const std::int32_t width = px.size();
    std::int32_t bestStart = 0, bestEnd = 0;
    for (std::int32_t i = 0; i < width;) {
        const std::int32_t taps = px.count[i];
        if (taps > 2) {
            ++i;
            continue;
        }
        const float* w = px.weights.data() + px.weightOffset[i];
        auto same = [&](std::int32_t k) {
            const float* v = px.weights.data() + px.weightOffset[k];
            // Weights are compared exactly: the run is drawn with the weights of its first column,
            // so even a tiny difference would change the output.
            return px.count[k] == taps && px.first[k] == px.first[k - 1] + 1 && v[0] == w[0] &&
                   (taps == 1 || v[1] == w[1]);
        };
        std::int32_t k = i + 1;
        while (k < width && same(k)) ++k;
        if (k - i > bestEnd - bestStart) {
            bestStart = i;
            bestEnd = k;
        }
        i = k;
    }
    // A run under 8 columns is dropped. The fields then stay at the zeros set by buildAxisColumns,
    // which every user reads as an empty run.
    if (bestEnd - bestStart >= 8) {
        const float* w = px.weights.data() + px.weightOffset[bestStart];
        cols.runStart = bestStart;
        cols.runEnd = bestEnd;
        cols.runTaps = px.count[bestStart];
        cols.runWeight0 = w[0];
        cols.runWeight1 = cols.runTaps == 2 ? w[1] : 0.0f;
    }
}

// The stretches for AxisRenderer::spans(): their weights are the plan's
// own, a pair a column, so a renderer holds no copy of them spread to the
// channels.
void findSpans(AxisColumns& cols) {
    // Unlike the uniform run, a span lets the weights differ from column to column; it asks for
    // two taps each and source positions that rise by one. It reads runStart and runEnd, so
    // findUniformRun must have run first.
    const FilterPlan& px = cols.plan;
    const std::int32_t width = px.size();
    cols.spans.clear();
    constexpr std::int32_t ShortestSpan = 4;
    for (std::int32_t i = 0; i < width;) {
        if (i == cols.runStart && cols.runEnd > cols.runStart)
            i = cols.runEnd;  // the run needs none
        if (i >= width || px.count[i] != 2) {
            ++i;
            continue;
        }
        std::int32_t k = i + 1;
        // Stopping at runStart keeps a span from reaching into the uniform run, whose columns
        // would otherwise be drawn twice.
        while (k < width && k != cols.runStart && px.count[k] == 2 &&
               px.first[k] == px.first[k - 1] + 1) {
            ++k;
        }
        // Shorter stretches are left out of the list, and spans() sends the columns between its
        // entries through columns().
        if (k - i >= ShortestSpan) {
            cols.spans.emplace_back(i, k);
        }
        i = k;
    }
}

}  // namespace

bool AxisPlanKey::operator==(const AxisPlanKey& o) const {
    // Comparing the doubles as bits makes 0.0 and -0.0 differ and lets a NaN equal one of the same
    // bits, neither of which == on doubles would do.
    return outStart == o.outStart && outEnd == o.outEnd &&
           std::bit_cast<std::uint64_t>(scale) == std::bit_cast<std::uint64_t>(o.scale) &&
           std::bit_cast<std::uint64_t>(offset) == std::bit_cast<std::uint64_t>(o.offset) &&
           sourceLength == o.sourceLength && kernel == o.kernel && uniformRuns == o.uniformRuns;
}

void buildAxisColumns(AxisColumns& cols, const AxisPlanKey& key) {
    buildFilterPlan(cols.plan, key.outStart, key.outEnd, key.scale, key.offset, key.sourceLength,
                    key.kernel, true);
    // cols may still hold the results of an earlier key, and the search writes the run only when
    // it finds one, so everything is reset first.
    cols.runStart = cols.runEnd = cols.runTaps = 0;
    cols.runWeight0 = cols.runWeight1 = 0.0f;
    cols.spans.clear();
    if (key.uniformRuns) {
        findUniformRun(cols);
        findSpans(cols);
    }
}

void buildAxisRows(AxisRows& rows, const AxisPlanKey& key) {
    const FilterPlan& py = rows.plan;
    buildFilterPlan(rows.plan, key.outStart, key.outEnd, key.scale, key.offset, key.sourceLength,
                    key.kernel, true);
    // The starting values are the identities of min and max. Rows reading [3, 5) and [4, 6) give
    // the range [3, 6). With no output rows the start stays above the end, which is an empty
    // range.
    rows.sourceRow0 = INT32_MAX;
    rows.sourceRow1 = INT32_MIN;
    for (std::int32_t r = 0; r < py.size(); ++r) {
        const auto k = static_cast<std::size_t>(r);
        rows.sourceRow0 = std::min(rows.sourceRow0, py.first[k]);
        rows.sourceRow1 = std::max(rows.sourceRow1, py.first[k] + py.count[k]);
    }
}

AxisPlanKey AxisRenderer::columnsKey(const AxisMap& map, const Box& box, std::int32_t srcWidth,
                                     Kernel kernel, bool uniformRuns) {
    return AxisPlanKey{box.x0, box.x1, map.sx, map.tx, srcWidth, kernel, uniformRuns};
}

AxisPlanKey AxisRenderer::rowsKey(const AxisMap& map, const Box& box, std::int32_t srcHeight,
                                  Kernel kernel) {
    // The run flag is false for every row key, so it cannot make two otherwise equal row keys
    // differ.
    return AxisPlanKey{box.y0, box.y1, map.sy, map.ty, srcHeight, kernel, false};
}

void AxisRenderer::clear(AxisRing& ring) const {
    // The slot count comes from the row weights, so shared rows must be built before this is
    // called.
    const std::int32_t slots = this->slots();
    // Strips share these slot rows, each writing its own columns of them, while held has a
    // separate set of entries for each strip. One strip can therefore have row 8 in a slot where
    // another still has row 6. The mark -1 matches no source row, as those count from 0.
    ensureSize(ring.rows, static_cast<std::size_t>(slots) * width_ * 4);
    ring.held.assign(static_cast<std::size_t>(strips_) * slots, -1);
}

std::size_t AxisRenderer::bytes() const {
    // Shared weights are left out, since they belong to whoever built them. The renderer's own
    // count even while shared ones are in use, because their memory is kept.
    return held(ownColumns_.plan) + held(ownRows_.plan) + held(ownColumns_.spans);
}

void AxisRenderer::prepare(const AxisMap& map, Box box, std::int32_t srcWidth,
                           std::int32_t srcHeight, Kernel kernel, bool uniformRuns,
                           std::int32_t strips) {
    buildAxisColumns(ownColumns_, columnsKey(map, box, srcWidth, kernel, uniformRuns));
    buildAxisRows(ownRows_, rowsKey(map, box, srcHeight, kernel));
    box_ = box;
    width_ = box.x1 - box.x0;
    strips_ = strips;
    // A renderer last prepared with shared weights would go on using them if these pointers were
    // not cleared.
    columns_ = nullptr;
    rows_ = nullptr;
}

void AxisRenderer::prepare(Box box, std::int32_t strips, const AxisColumns& columns,
                           const AxisRows& rows) {
    box_ = box;
    width_ = box.x1 - box.x0;
    strips_ = strips;
    // Only the addresses are kept, so the weights may be filled in after this call, but they must
    // not move.
    columns_ = &columns;
    rows_ = &rows;
}

void AxisRenderer::addBlock(const PremulPlane& src, AxisRing& ring, std::int32_t y0,
                            std::int32_t y1, std::int32_t c0, std::int32_t c1, std::int32_t strip,
                            float* acc, std::int32_t accX0, std::ptrdiff_t accStride) const {
    const FilterPlan& py = rowWeights().plan;
    const std::int32_t i0 = c0 - box_.x0, i1 = c1 - box_.x0;
    const Walk w{columnWeights(), slots(), src, ring, strip, i0, i1};
    // Ring rows start at the box's first column, while acc starts at accX0, hence two offsets.
    // With box_.x0 = 10, c0 = 26 and accX0 = 26, reading starts at float 64 of the ring row and
    // writing at float 0 of acc.
    const std::ptrdiff_t e0 = 4 * static_cast<std::ptrdiff_t>(i0);
    const std::int32_t n = 4 * (i1 - i0);
    float* out = acc + 4 * static_cast<std::ptrdiff_t>(c0 - accX0);
    for (std::int32_t y = y0; y < y1; ++y, out += accStride) {
        const std::int32_t r = y - py.outStart;
        const float* wy = py.weights.data() + py.weightOffset[r];
        const std::int32_t first = py.first[r];
        // Two weighted rows are summed together before they are added to out, which can round
        // differently from adding them one by one. addRowPlain makes the same distinction, and the
        // two must change together.
        if (py.count[r] == 2 && wy[0] != 0.0f && wy[1] != 0.0f) {
            if (addPairFused(w, first, wy[0], wy[1], out)) continue;
            // h0 stays valid while h1 is made: a row with two taps means at least two slots, and
            // neighbouring source rows then fall into different ones.
            const float* h0 = horizontal(w, first);
            const float* h1 = horizontal(w, first + 1);
            addWeightedPair(out, h0 + e0, wy[0], h1 + e0, wy[1], n);
            continue;
        }
        for (std::int32_t k = 0; k < py.count[r]; ++k) {
            // A tap of zero weight is skipped before horizontal() is called, so its source row is
            // neither computed nor given a slot.
            if (wy[k] == 0.0f) continue;
            addWeighted(out, horizontal(w, first + k) + e0, wy[k], n);
        }
    }
}

void AxisRenderer::addRowPlain(const ImageWorld& src, std::int32_t y, float* acc,
                               std::int32_t accX0) const {
    const FilterPlan& py = rowWeights().plan;
    const std::int32_t r = y - py.outStart;
    const float* wy = py.weights.data() + py.weightOffset[r];
    const std::int32_t first = py.first[r];
    const bool pair = py.count[r] == 2 && wy[0] != 0.0f && wy[1] != 0.0f;
    for (std::int32_t i = 0; i < width_; ++i) {
        float* o = acc + 4 * static_cast<std::ptrdiff_t>(box_.x0 + i - accX0);
        for (int c = 0; c < 4; ++c) {
            if (pair) {
                // Both products are summed before the addition to o[c], the grouping of
                // addWeightedPair.
                o[c] += wy[0] * horizontalPlain(src, first, i, c) +
                        wy[1] * horizontalPlain(src, first + 1, i, c);
                continue;
            }
            for (std::int32_t k = 0; k < py.count[r]; ++k) {
                if (wy[k] != 0.0f) o[c] += wy[k] * horizontalPlain(src, first + k, i, c);
            }
        }
    }
}

float AxisRenderer::horizontalPlain(const ImageWorld& src, std::int32_t j, std::int32_t i,
                                    int c) const {
    const FilterPlan& px = columnWeights().plan;
    const float* w = px.weights.data() + px.weightOffset[i];
    const Pixel* t = pixelAt(src, px.first[i], j);
    // Two taps are summed directly and other counts from 0.0f upwards, as in columns(), to keep
    // the order of operations the same.
    if (px.count[i] == 2) {
        return w[0] * premultipliedChannel(t[0], c) + w[1] * premultipliedChannel(t[1], c);
    }
    float a = 0.0f;
    for (std::int32_t k = 0; k < px.count[i]; ++k) a += w[k] * premultipliedChannel(t[k], c);
    return a;
}

// Source row j through the horizontal weights, columns [i0, i1) of the
// box; computed once per strip while it stays in the ring.
const float* AxisRenderer::horizontal(const Walk& w, std::int32_t j) const {
    const AxisColumns& cols = w.columns;
    const FilterPlan& px = cols.plan;
    bool held = false;
    float* out = slot(w, j, held);
    if (held) return out;
    const float* s = w.src.at(j);
    const std::int32_t i0 = w.i0, i1 = w.i1;
    // Clips the run to this strip. If they do not meet, runEnd is not above runStart and one of
    // the two spans() calls below covers the whole strip: for run [100, 200) and strip [0, 64)
    // these become 100 and 64, so the first call draws [0, 64) and the second nothing.
    const std::int32_t runStart = std::max(cols.runStart, i0), runEnd = std::min(cols.runEnd, i1);
    if (runEnd > runStart) {
        // Same two weights on consecutive taps: a plain lerp of two rows.
        const float* t = s + 4 * static_cast<std::ptrdiff_t>(px.first[runStart]);
        float* o = out + 4 * static_cast<std::ptrdiff_t>(runStart);
        // One source pointer serves the whole clipped run, because first rises by one with each
        // column in it.
        const std::int32_t n = 4 * (runEnd - runStart);
        if (cols.runTaps == 2) {
            blendNeighbours(o, t, cols.runWeight0, cols.runWeight1, n);
        } else {
            scaleRow(o, t, cols.runWeight0, n);
        }
    }
    spans(cols, s, out, i0, std::min(runStart, i1));
    spans(cols, s, out, std::max(runEnd, i0), i1);
    return out;
}

// Columns [i0, i1) of source row s, each stretch of two-tap columns on
// consecutive source pixels in one pass over their weight pairs.
void AxisRenderer::spans(const AxisColumns& cols, const float* s, float* out, std::int32_t i0,
                         std::int32_t i1) {
    const FilterPlan& px = cols.plan;
    std::int32_t i = i0;
    for (const auto& [a, b] : cols.spans) {
        // The list is in ascending order, so spans left of i are passed over and the first one at
        // or beyond i1 ends the loop. For span [4, 20) and columns [0, 16), columns() draws [0,
        // 4), the paired kernel [4, 16), and the final call nothing.
        if (b <= i) continue;
        if (a >= i1) break;
        const std::int32_t from = std::max(a, i), to = std::min(b, i1);
        columns(px, s, out, i, from);
        const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(from);
        // A span's columns have two weights each, one pair after another
        // in the plan.
        blendNeighboursPaired(out + e, s + 4 * static_cast<std::ptrdiff_t>(px.first[from]),
                              px.weights.data() + px.weightOffset[from], to - from);
        i = to;
    }
    columns(px, s, out, i, i1);
}

// The ring row for source row j in this strip; held tells whether it
// holds that row already. Otherwise it is now claimed for j and must be
// filled.
float* AxisRenderer::slot(const Walk& w, std::int32_t j, bool& held) const {
    // Any w.slots consecutive source rows land in different slots. With two slots, row 7 uses slot
    // 1 and row 8 slot 0; row 9 then replaces row 7, so output rows are best walked in order.
    const std::int32_t k = j % w.slots;
    std::int32_t& row = w.ring.held[static_cast<std::size_t>(w.strip) * w.slots + k];
    held = row == j;
    // The row is recorded before its pixels exist, so a caller told that it was not held must fill
    // all of the strip's columns before anything else asks for it.
    row = j;
    return w.ring.rows.data() + static_cast<std::size_t>(k) * width_ * 4;
}

// Columns [i0, i1) of source row s through their own weights: a pixel's
// four channels as one vector, the operations those of four scalars.
void AxisRenderer::columns(const FilterPlan& px, const float* s, float* out, std::int32_t i0,
                           std::int32_t i1) {
    if (i1 <= i0) return;
    const std::int32_t* first = px.first.data();
    const std::int32_t* count = px.count.data();
    const std::uint32_t* offset = px.weightOffset.data();
    const float* weights = px.weights.data();
    for (std::int32_t i = i0; i < i1; ++i) {
        const float* w = weights + offset[i];
        const float* t = s + 4 * static_cast<std::ptrdiff_t>(first[i]);
        Lanes a;
        if (count[i] == 2) {
            a = loadLanes(t) * w[0] + loadLanes(t + 4) * w[1];
        } else {
            a = Lanes{0, 0, 0, 0};
            for (std::int32_t k = 0; k < count[i]; ++k) a += loadLanes(t + 4 * k) * w[k];
        }
        storeLanes(out + 4 * static_cast<std::ptrdiff_t>(i), a);
    }
}

// A row between source rows j and j + 1, both weighted, with row j + 1
// not yet in the ring: across the run of shared column weights it is
// made and used in one pass, saving a write and a read of it.
bool AxisRenderer::addPairFused(const Walk& w, std::int32_t j, float wy0, float wy1,
                                float* out) const {
    const AxisColumns& cols = w.columns;
    const FilterPlan& px = cols.plan;
    const std::int32_t i0 = w.i0, i1 = w.i1;
    const std::int32_t runStart = std::max(cols.runStart, i0), runEnd = std::min(cols.runEnd, i1);
    // Gives up before touching the ring. Had slot() already claimed row j + 1, the caller's
    // horizontal() would take it as held and read pixels not yet written.
    if (cols.runTaps != 2 || runEnd <= runStart) return false;
    const float* h0 = horizontal(w, j);
    bool held = false;
    float* h1 = slot(w, j + 1, held);
    // Row j + 1 was made for an earlier output row, so just the vertical sum is left, over the
    // full width of the strip.
    if (held) {
        addWeightedPair(out, h0 + 4 * static_cast<std::ptrdiff_t>(i0), wy0,
                        h1 + 4 * static_cast<std::ptrdiff_t>(i0), wy1, 4 * (i1 - i0));
        return true;
    }
    const float* s = w.src.at(j + 1);
    // The columns beside the run are written to the ring first, because the pair() calls below
    // read them back from h1.
    columns(px, s, h1, i0, runStart);
    columns(px, s, h1, runEnd, i1);
    auto pair = [&](std::int32_t a, std::int32_t b) {
        if (b <= a) return;
        const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(a);
        // h0 and h1 are indexed from the box's first column but out from column i0, so i0 is taken
        // off for out alone.
        addWeightedPair(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0, h1 + e, wy1,
                        4 * (b - a));
    };
    pair(i0, runStart);
    const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(runStart);
    // This also stores the blended run in h1. Together with the side columns it completes the
    // slot, so the next output row can use row j + 1 as held.
    blendNeighboursAndAdd(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0, h1 + e, wy1,
                          s + 4 * static_cast<std::ptrdiff_t>(px.first[runStart]), cols.runWeight0,
                          cols.runWeight1, 4 * (runEnd - runStart));
    pair(runEnd, i1);
    return true;
}

}  // namespace refhost::detail
