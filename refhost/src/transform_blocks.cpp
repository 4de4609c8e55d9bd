#include "transform_blocks.h"

#include <algorithm>
#include <array>

#include "composite.h"
#include "row_kernels.h"

namespace refhost::detail {
namespace {

// Lays a row of summed renderings onto destination pixels.
void compositeSum(std::int32_t mode, const float* src, float weight, Pixel* d, std::int32_t n,
                  bool fast, AlphaRounding rounding) {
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
    spans.clear();
    for (const Rendering& g : order) {
        const Box& b = g.box;
        if (y < b.y0 || y >= b.y1) continue;
        const Box& in = g.inner;
        if (y < in.y0 || y >= in.y1 || in.x0 >= in.x1) {
            spans.emplace_back(b.x0, b.x1);
            continue;
        }
        if (b.x0 < in.x0) spans.emplace_back(b.x0, in.x0);
        if (in.x1 < b.x1) spans.emplace_back(in.x1, b.x1);
    }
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

}  // namespace

ErrorCode drawRenderings(const Renderings& r, const CompositeMode& mode, float weight,
                         const RowHook& rowHook, BandMemory& memory, ImageWorld& destination) {
    const Box& area = r.area;
    const bool fast = r.fast;
    const std::int32_t width = area.x1 - area.x0;
    const std::int32_t rows = area.y1 - area.y0;
    // A block of the accumulator: a band of rows by a strip of columns.
    const std::int32_t accWidth = fast ? std::min(width, StripWidth) : width;
    const std::ptrdiff_t accStride = 4 * static_cast<std::ptrdiff_t>(accWidth);
    ensureSize(memory.acc, static_cast<std::size_t>(accStride) * HookInterval);
    float* const acc = memory.acc.data();
    // The columns each row composites: the union of the boxes that reach
    // it, whatever strip it is worked in.
    std::array<std::int32_t, HookInterval> rowX0{}, rowX1{};
    for (std::int32_t band = area.y0; band < area.y1; band += HookInterval) {
        if (rowHook) {
            if (const ErrorCode e = rowHook(band - area.y0, rows)) return e;
        }
        const std::int32_t bandEnd = std::min(band + HookInterval, area.y1);
        for (std::int32_t y = band; y < bandEnd; ++y) {
            std::int32_t x0 = area.x1, x1 = area.x0;
            for (const Rendering& g : r.order) {
                if (y < g.box.y0 || y >= g.box.y1) continue;
                x0 = std::min(x0, g.box.x0);
                x1 = std::max(x1, g.box.x1);
            }
            rowX0[static_cast<std::size_t>(y - band)] = x0;
            rowX1[static_cast<std::size_t>(y - band)] = x1;
        }
        for (std::int32_t strip = 0; strip < r.strips; ++strip) {
            const std::int32_t sx0 = fast ? area.x0 + strip * StripWidth : area.x0;
            const std::int32_t sx1 = fast ? std::min(sx0 + StripWidth, area.x1) : area.x1;
            auto accRow = [&](std::int32_t y) { return acc + (y - band) * accStride; };
            for (std::int32_t y = band; y < bandEnd; ++y) {
                const std::int32_t x0 = std::max(rowX0[static_cast<std::size_t>(y - band)], sx0);
                const std::int32_t x1 = std::min(rowX1[static_cast<std::size_t>(y - band)], sx1);
                if (x1 > x0) {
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
                    r.axis[g.index].addBlock(*r.plane, y0, y1, c0, c1, strip, accRow(y0), sx0,
                                             accStride);
                    continue;
                }
                for (std::int32_t y = y0; y < y1; ++y) {
                    if (g.axis) {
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
                    compositeSum(mode.transferMode, sum + 4 * static_cast<std::ptrdiff_t>(a),
                                 weight, pixelAt(destination, a, y), b - a, fast, rounding);
                };
                partlyCovered(r.order, y, memory.partial);
                std::int32_t x = x0;
                for (const auto& [a, b] : memory.partial) {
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
    return NoError;
}

}  // namespace refhost::detail
