/*
 * Draws prepared renderings onto a destination in bands of rows. drawRenderings first makes the
 * source rows the separable renderers need, then passes a BlockDrawer to runBands, which asks its
 * hook and calls its draw on one or several threads. Each thread keeps its own accumulator and
 * rings, made ready by prepareBandMemory before drawBlockRows uses them. There a band is worked
 * strip by strip: clear the accumulator, add the renderings in order, then composite the sum with
 * its weight. Threads share the renderings and the destination, but each band writes only its own
 * rows.
 */
#include "transform_blocks.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "composite.h"
#include "row_kernels.h"
#include "transform_bands.h"

namespace refhost::detail {
namespace {

// Lays a row of summed renderings onto destination pixels.
void compositeSum(std::int32_t mode, const float* src, float weight, Pixel* d, std::int32_t n,
                  bool fast, AlphaRounding rounding) {
    // Empty stretches do reach this point: the walk over partly covered columns passes one
    // whenever such a span starts or ends at the strip's edge.
    if (n <= 0) return;
    if (fast && mode == TransferAlphaAdd) {
        alphaAddSamples(src, weight, d, n, rounding);
    } else {
        compositeRow(mode, src, weight, d, n, rounding);
    }
}

// The columns of row y that some rendering covers only partly, sorted and
// merged.
void partlyCovered(std::span<const Rendering> order, std::int32_t y,
                   std::vector<std::pair<std::int32_t, std::int32_t>>& spans) {
    // The vector is reused from band to band, so the spans of an earlier row have to go first.
    spans.clear();
    for (const Rendering& g : order) {
        const Box& b = g.box;
        if (y < b.y0 || y >= b.y1) continue;
        const Box& in = g.inner;
        // The row crosses no wholly covered pixel, as at a top or bottom edge or when inner is
        // empty, so its full width counts as partly covered.
        if (y < in.y0 || y >= in.y1 || in.x0 >= in.x1) {
            spans.emplace_back(b.x0, b.x1);
            continue;
        }
        // A box over columns 10 to 20 with inner 11 to 19 leaves [10, 11) and [19, 20).
        if (b.x0 < in.x0) spans.emplace_back(b.x0, in.x0);
        if (in.x1 < b.x1) spans.emplace_back(in.x1, b.x1);
    }
    // Sorting by start lets one pass merge in place, since kept never passes the span being read.
    // [10, 11), [19, 20), [10, 12) become [10, 12), [19, 20); spans that only touch are joined
    // too.
    std::sort(spans.begin(), spans.end());
    std::size_t kept = 0;
    for (const auto& s : spans) {
        if (kept > 0 && s.first <= spans[kept - 1].second) {
            spans[kept - 1].second = std::max(spans[kept - 1].second, s.second);
        } else {
            spans[kept++] = s;
        }
    }
    spans.resize(kept);
}

void makeRows(PremulPlane& plane, std::int32_t j0, std::int32_t j1, bool parallel) {
    if (!parallel || j1 - j0 < 2 * HookInterval) {
        plane.make(j0, j1);
        return;
    }
    // Returns only once every range is made, so the bands that follow find their source rows
    // complete.
    tbb::parallel_for(
        tbb::blocked_range<std::int32_t>(j0, j1, HookInterval),
        [&](const tbb::blocked_range<std::int32_t>& r) { plane.make(r.begin(), r.end()); });
}

// Each thread's memory for drawing blocks, and who used it last: a drawing
// whose row hook runs another transform on the same thread must not trust
// rows it left in the rings.
struct ThreadMemory {
    BandMemory memory;
    std::uint64_t owner = 0;
};

// Numbers the drawings from 1, so the owner 0 of new thread memory matches none of them. Atomic
// because drawings may start on several threads at once.
std::atomic<std::uint64_t> drawings{0};

class BlockDrawer final : public BandDrawer {
  public:
    BlockDrawer(const Renderings& r, const CompositeMode& mode, float weight,
                const RowHook& rowHook, ImageWorld& destination)
        : r_(r), mode_(mode), weight_(weight), rowHook_(rowHook), destination_(destination) {}

    ErrorCode hook(std::int32_t band) override {
        if (!rowHook_) return NoError;
        // The hook is told the row counted from the top of the area, not of the destination: band
        // 2 reports row 32.
        return rowHook_(band * HookInterval, r_.area.y1 - r_.area.y0);
    }

    void draw(std::int32_t first, std::int32_t end, bool fresh) override {
        thread_local ThreadMemory mine;
        // In a serial run only band 0 arrives fresh. If the hook drew something else on this
        // thread since, the owner differs and the memory is prepared again.
        if (mine.owner != id_) fresh = true;
        mine.owner = id_;
        BandMemory& m = mine.memory;
        if (fresh) prepareBandMemory(r_, m);
        for (std::int32_t b = first; b < end; ++b) {
            const std::int32_t y0 = r_.area.y0 + b * HookInterval;
            // The last band stops at the area's end: with 40 rows, band 2 draws only 8.
            drawBlockRows(r_, mode_, weight_, y0, std::min(y0 + HookInterval, r_.area.y1), m,
                          destination_);
        }
    }

  private:
    const Renderings& r_;
    const CompositeMode& mode_;
    const float weight_;
    const RowHook& rowHook_;
    ImageWorld& destination_;
    const std::uint64_t id_ = ++drawings;
};

}  // namespace

void prepareBandMemory(const Renderings& r, BandMemory& m) {
    const std::int32_t width = r.area.x1 - r.area.x0;
    // A fast block is at most one strip wide: for an area 600 columns wide the accumulator holds
    // 256 columns, or all 600 with the fast paths off.
    const std::int32_t accWidth = r.fast ? std::min(width, StripWidth) : width;
    ensureSize(m.acc, 4 * static_cast<std::size_t>(accWidth) * HookInterval);
    ensureSize(m.rings, r.axis.size());
    if (r.fast) {
        // Only the fast addBlock path reads the rings, so the plain path leaves them as they are.
        for (std::size_t i = 0; i < r.axis.size(); ++i) r.axis[i].clear(m.rings[i]);
    }
}

void drawBlockRows(const Renderings& r, const CompositeMode& mode, float weight, std::int32_t band,
                   std::int32_t bandEnd, BandMemory& memory, ImageWorld& destination) {
    const Box& area = r.area;
    const bool fast = r.fast;
    // A block of the accumulator: a band of rows by a strip of columns.
    const std::int32_t width = area.x1 - area.x0;
    const std::int32_t accWidth = fast ? std::min(width, StripWidth) : width;
    const std::ptrdiff_t accStride = 4 * static_cast<std::ptrdiff_t>(accWidth);
    float* const acc = memory.acc.data();
    // The columns each row composites: the union of the boxes that reach
    // it, whatever strip it is worked in.
    std::array<std::int32_t, HookInterval> rowX0{}, rowX1{};
    for (std::int32_t y = band; y < bandEnd; ++y) {
        // Starts inside out, so a row no rendering reaches keeps x1 <= x0 and is skipped below;
        // its old partial spans are then never read.
        std::int32_t x0 = area.x1, x1 = area.x0;
        for (const Rendering& g : r.order) {
            if (y < g.box.y0 || y >= g.box.y1) continue;
            x0 = std::min(x0, g.box.x0);
            x1 = std::max(x1, g.box.x1);
        }
        rowX0[static_cast<std::size_t>(y - band)] = x0;
        rowX1[static_cast<std::size_t>(y - band)] = x1;
        if (x1 > x0) partlyCovered(r.order, y, memory.partial[static_cast<std::size_t>(y - band)]);
    }
    for (std::int32_t strip = 0; strip < r.strips; ++strip) {
        // An area of 600 columns from 0 gives strips [0, 256), [256, 512) and [512, 600).
        const std::int32_t sx0 = fast ? area.x0 + strip * StripWidth : area.x0;
        const std::int32_t sx1 = fast ? std::min(sx0 + StripWidth, area.x1) : area.x1;
        auto accRow = [&](std::int32_t y) { return acc + (y - band) * accStride; };
        for (std::int32_t y = band; y < bandEnd; ++y) {
            const std::int32_t x0 = std::max(rowX0[static_cast<std::size_t>(y - band)], sx0);
            const std::int32_t x1 = std::min(rowX1[static_cast<std::size_t>(y - band)], sx1);
            if (x1 > x0) {
                // Only columns composited later are cleared. Element 0 of an accumulator row is
                // column sx0.
                std::fill(accRow(y) + 4 * static_cast<std::ptrdiff_t>(x0 - sx0),
                          accRow(y) + 4 * static_cast<std::ptrdiff_t>(x1 - sx0), 0.0f);
            }
        }
        // Rendering by rendering over the block: each pixel still
        // receives the renderings in the order of their matrices.
        for (const Rendering& g : r.order) {
            const Box& b = g.box;
            const std::int32_t y0 = std::max(b.y0, band), y1 = std::min(b.y1, bandEnd);
            const std::int32_t c0 = std::max(b.x0, sx0), c1 = std::min(b.x1, sx1);
            if (y1 <= y0 || c1 <= c0) continue;
            if (g.axis && fast) {
                // The ring shares its renderer's index, and belongs to this thread alone because
                // addBlock changes the rows it holds.
                r.axis[g.index].addBlock(*r.plane, memory.rings[g.index], y0, y1, c0, c1, strip,
                                         accRow(y0), sx0, accStride);
                continue;
            }
            for (std::int32_t y = y0; y < y1; ++y) {
                if (g.axis) {
                    // Takes no column range: with the fast paths off the single strip spans the
                    // area, so the whole row fits the accumulator.
                    r.axis[g.index].addRowPlain(r.source, y, accRow(y), sx0);
                } else {
                    r.general[g.index].addRow(y, c0, c1, accRow(y), sx0);
                }
            }
        }
        for (std::int32_t y = band; y < bandEnd; ++y) {
            const std::int32_t x0 = std::max(rowX0[static_cast<std::size_t>(y - band)], sx0);
            const std::int32_t x1 = std::min(rowX1[static_cast<std::size_t>(y - band)], sx1);
            if (x1 <= x0) continue;
            // Stretches covered whole round to nearest, the rest up.
            const float* sum = accRow(y) - 4 * static_cast<std::ptrdiff_t>(sx0);
            auto lay = [&](std::int32_t a, std::int32_t b, AlphaRounding rounding) {
                compositeSum(mode.transferMode, sum + 4 * static_cast<std::ptrdiff_t>(a), weight,
                             pixelAt(destination, a, y), b - a, fast, rounding);
            };
            std::int32_t x = x0;
            // The spans cover the full row, so those left of the strip are passed over and those
            // right of it end the walk. For columns 10 to 20 with spans [10, 11) and [19, 20),
            // column 10 rounds up, 11 to 18 to nearest, and 19 up.
            for (const auto& [a, b] : memory.partial[static_cast<std::size_t>(y - band)]) {
                if (b <= x) continue;
                if (a >= x1) break;
                const std::int32_t from = std::max(a, x), to = std::min(b, x1);
                lay(x, from, AlphaRounding::Nearest);
                lay(from, to, AlphaRounding::Up);
                x = to;
            }
            lay(x, x1, AlphaRounding::Nearest);
        }
    }
}

std::pair<std::int32_t, std::int32_t> sourceRowsOf(const Renderings& r) {
    // The result is one range around all the renderers' rows, gaps included: rows 0 to 10 and 20
    // to 30 give 0 to 30.
    std::int32_t j0 = INT32_MAX, j1 = INT32_MIN;
    for (const AxisRenderer& a : r.axis) {
        j0 = std::min(j0, a.sourceRow0());
        j1 = std::max(j1, a.sourceRow1());
    }
    return {j0, j1};
}

void makeSourceRows(PremulPlane& plane, std::int32_t j0, std::int32_t j1, bool parallel) {
    makeRows(plane, j0, j1, parallel);
}

ErrorCode drawRenderings(const Renderings& r, const CompositeMode& mode, float weight,
                         const RowHook& rowHook, ImageWorld& destination) {
    // Counts a pixel once per rendering that covers it, so 17 boxes of 100 by 100 make 170000. The
    // sum is 64-bit because large boxes can exceed 32 bits.
    std::int64_t work = 0;
    for (const Rendering& g : r.order) {
        work += static_cast<std::int64_t>(g.box.x1 - g.box.x0) * (g.box.y1 - g.box.y0);
    }
    const bool parallel = work >= r.parallelFrom;
    if (r.plane != nullptr) {
        const auto [j0, j1] = sourceRowsOf(r);
        makeRows(*r.plane, j0, j1, parallel);
    }
    BlockDrawer drawer(r, mode, weight, rowHook, destination);
    const std::int32_t rows = r.area.y1 - r.area.y0;
    // Rounds up so that a short last band is still drawn: 40 rows make (40 + 15) / 16 = 3 bands.
    return runBands((rows + HookInterval - 1) / HookInterval, parallel, drawer);
}

}  // namespace refhost::detail
