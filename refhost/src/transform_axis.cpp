#include "transform_axis.h"

#include <algorithm>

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
    return v.capacity() * sizeof(T);
}

std::size_t held(const FilterPlan& p) {
    return held(p.first) + held(p.count) + held(p.weightOffset) + held(p.weights);
}

}  // namespace

void AxisRenderer::clear(AxisRing& ring) const {
    ensureSize(ring.rows, static_cast<std::size_t>(slots_) * width_ * 4);
    ring.held.assign(static_cast<std::size_t>(strips_) * slots_, -1);
}

std::size_t AxisRenderer::bytes() const { return held(px_) + held(py_) + held(spans_); }

void AxisRenderer::prepare(const AxisMap& map, Box box, std::int32_t srcWidth,
                           std::int32_t srcHeight, Kernel kernel, bool uniformRuns,
                           std::int32_t strips) {
    box_ = box;
    buildFilterPlan(px_, box.x0, box.x1, map.sx, map.tx, srcWidth, kernel, true);
    buildFilterPlan(py_, box.y0, box.y1, map.sy, map.ty, srcHeight, kernel, true);
    slots_ = std::max(1, py_.maxCount);
    width_ = box.x1 - box.x0;
    strips_ = strips;
    sourceRow0_ = INT32_MAX;
    sourceRow1_ = INT32_MIN;
    for (std::int32_t r = 0; r < py_.size(); ++r) {
        const auto k = static_cast<std::size_t>(r);
        sourceRow0_ = std::min(sourceRow0_, py_.first[k]);
        sourceRow1_ = std::max(sourceRow1_, py_.first[k] + py_.count[k]);
    }
    runStart_ = runEnd_ = runTaps_ = 0;
    runWeight0_ = runWeight1_ = 0.0f;
    spans_.clear();
    if (uniformRuns) {
        findUniformRun();
        findSpans();
    }
}

void AxisRenderer::addBlock(const PremulPlane& src, AxisRing& ring, std::int32_t y0,
                            std::int32_t y1, std::int32_t c0, std::int32_t c1, std::int32_t strip,
                            float* acc, std::int32_t accX0, std::ptrdiff_t accStride) const {
    const std::int32_t i0 = c0 - box_.x0, i1 = c1 - box_.x0;
    const std::ptrdiff_t e0 = 4 * static_cast<std::ptrdiff_t>(i0);
    const std::int32_t n = 4 * (i1 - i0);
    float* out = acc + 4 * static_cast<std::ptrdiff_t>(c0 - accX0);
    for (std::int32_t y = y0; y < y1; ++y, out += accStride) {
        const std::int32_t r = y - py_.outStart;
        const float* wy = py_.weights.data() + py_.weightOffset[r];
        const std::int32_t first = py_.first[r];
        if (py_.count[r] == 2 && wy[0] != 0.0f && wy[1] != 0.0f) {
            if (addPairFused(src, ring, first, wy[0], wy[1], strip, i0, i1, out)) continue;
            const float* h0 = horizontal(src, ring, first, strip, i0, i1);
            const float* h1 = horizontal(src, ring, first + 1, strip, i0, i1);
            addWeightedPair(out, h0 + e0, wy[0], h1 + e0, wy[1], n);
            continue;
        }
        for (std::int32_t k = 0; k < py_.count[r]; ++k) {
            if (wy[k] == 0.0f) continue;
            addWeighted(out, horizontal(src, ring, first + k, strip, i0, i1) + e0, wy[k], n);
        }
    }
}

void AxisRenderer::addRowPlain(const ImageWorld& src, std::int32_t y, float* acc,
                               std::int32_t accX0) const {
    const std::int32_t r = y - py_.outStart;
    const float* wy = py_.weights.data() + py_.weightOffset[r];
    const std::int32_t first = py_.first[r];
    const bool pair = py_.count[r] == 2 && wy[0] != 0.0f && wy[1] != 0.0f;
    for (std::int32_t i = 0; i < width_; ++i) {
        float* o = acc + 4 * static_cast<std::ptrdiff_t>(box_.x0 + i - accX0);
        for (int c = 0; c < 4; ++c) {
            if (pair) {
                o[c] += wy[0] * horizontalPlain(src, first, i, c) +
                        wy[1] * horizontalPlain(src, first + 1, i, c);
                continue;
            }
            for (std::int32_t k = 0; k < py_.count[r]; ++k) {
                if (wy[k] != 0.0f) o[c] += wy[k] * horizontalPlain(src, first + k, i, c);
            }
        }
    }
}

float AxisRenderer::horizontalPlain(const ImageWorld& src, std::int32_t j, std::int32_t i,
                                    int c) const {
    const float* w = px_.weights.data() + px_.weightOffset[i];
    const Pixel* t = pixelAt(src, px_.first[i], j);
    if (px_.count[i] == 2) {
        return w[0] * premultipliedChannel(t[0], c) + w[1] * premultipliedChannel(t[1], c);
    }
    float a = 0.0f;
    for (std::int32_t k = 0; k < px_.count[i]; ++k) a += w[k] * premultipliedChannel(t[k], c);
    return a;
}

// Source row j through the horizontal weights, columns [i0, i1) of the
// box; computed once per strip while it stays in the ring.
const float* AxisRenderer::horizontal(const PremulPlane& src, AxisRing& ring, std::int32_t j,
                                      std::int32_t strip, std::int32_t i0, std::int32_t i1) const {
    bool held = false;
    float* out = slot(ring, j, strip, held);
    if (held) return out;
    const float* s = src.at(j);
    const std::int32_t runStart = std::max(runStart_, i0), runEnd = std::min(runEnd_, i1);
    if (runEnd > runStart) {
        // Same two weights on consecutive taps: a plain lerp of two rows.
        const float* t = s + 4 * static_cast<std::ptrdiff_t>(px_.first[runStart]);
        float* o = out + 4 * static_cast<std::ptrdiff_t>(runStart);
        const std::int32_t n = 4 * (runEnd - runStart);
        if (runTaps_ == 2) {
            blendNeighbours(o, t, runWeight0_, runWeight1_, n);
        } else {
            scaleRow(o, t, runWeight0_, n);
        }
    }
    spans(s, out, i0, std::min(runStart, i1));
    spans(s, out, std::max(runEnd, i0), i1);
    return out;
}

// Columns [i0, i1) of source row s, each stretch of two-tap columns on
// consecutive source pixels in one pass over their weight pairs.
void AxisRenderer::spans(const float* s, float* out, std::int32_t i0, std::int32_t i1) const {
    std::int32_t i = i0;
    for (const auto& [a, b] : spans_) {
        if (b <= i) continue;
        if (a >= i1) break;
        const std::int32_t from = std::max(a, i), to = std::min(b, i1);
        columns(s, out, i, from);
        const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(from);
        // A span's columns have two weights each, one pair after another
        // in the plan.
        blendNeighboursPaired(out + e, s + 4 * static_cast<std::ptrdiff_t>(px_.first[from]),
                              px_.weights.data() + px_.weightOffset[from], to - from);
        i = to;
    }
    columns(s, out, i, i1);
}

// The stretches for spans(): their weights are the plan's own, a pair a
// column, so a renderer holds no copy of them spread to the channels.
void AxisRenderer::findSpans() {
    spans_.clear();
    constexpr std::int32_t ShortestSpan = 4;
    for (std::int32_t i = 0; i < width_;) {
        if (i == runStart_ && runEnd_ > runStart_) i = runEnd_;  // the run needs none
        if (i >= width_ || px_.count[i] != 2) {
            ++i;
            continue;
        }
        std::int32_t k = i + 1;
        while (k < width_ && k != runStart_ && px_.count[k] == 2 &&
               px_.first[k] == px_.first[k - 1] + 1) {
            ++k;
        }
        if (k - i >= ShortestSpan) {
            spans_.emplace_back(i, k);
        }
        i = k;
    }
}

// The ring row for source row j in this strip; held tells whether it
// holds that row already. Otherwise it is now claimed for j and must be
// filled.
float* AxisRenderer::slot(AxisRing& ring, std::int32_t j, std::int32_t strip, bool& held) const {
    const std::int32_t k = j % slots_;
    std::int32_t& row = ring.held[static_cast<std::size_t>(strip) * slots_ + k];
    held = row == j;
    row = j;
    return ring.rows.data() + static_cast<std::size_t>(k) * width_ * 4;
}

// Columns [i0, i1) of source row s through their own weights: a pixel's
// four channels as one vector, the operations those of four scalars.
void AxisRenderer::columns(const float* s, float* out, std::int32_t i0, std::int32_t i1) const {
    const std::int32_t* first = px_.first.data();
    const std::int32_t* count = px_.count.data();
    const std::uint32_t* offset = px_.weightOffset.data();
    const float* weights = px_.weights.data();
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
bool AxisRenderer::addPairFused(const PremulPlane& src, AxisRing& ring, std::int32_t j, float wy0,
                                float wy1, std::int32_t strip, std::int32_t i0, std::int32_t i1,
                                float* out) const {
    const std::int32_t runStart = std::max(runStart_, i0), runEnd = std::min(runEnd_, i1);
    if (runTaps_ != 2 || runEnd <= runStart) return false;
    const float* h0 = horizontal(src, ring, j, strip, i0, i1);
    bool held = false;
    float* h1 = slot(ring, j + 1, strip, held);
    if (held) {
        addWeightedPair(out, h0 + 4 * static_cast<std::ptrdiff_t>(i0), wy0,
                        h1 + 4 * static_cast<std::ptrdiff_t>(i0), wy1, 4 * (i1 - i0));
        return true;
    }
    const float* s = src.at(j + 1);
    columns(s, h1, i0, runStart);
    columns(s, h1, runEnd, i1);
    auto pair = [&](std::int32_t a, std::int32_t b) {
        if (b <= a) return;
        const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(a);
        addWeightedPair(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0, h1 + e, wy1,
                        4 * (b - a));
    };
    pair(i0, runStart);
    const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(runStart);
    blendNeighboursAndAdd(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0, h1 + e, wy1,
                          s + 4 * static_cast<std::ptrdiff_t>(px_.first[runStart]), runWeight0_,
                          runWeight1_, 4 * (runEnd - runStart));
    pair(runEnd, i1);
    return true;
}

// The longest stretch of columns whose taps are two consecutive source
// pixels with the same weights: all but the edges at scale 1.
void AxisRenderer::findUniformRun() {
    std::int32_t bestStart = 0, bestEnd = 0;
    for (std::int32_t i = 0; i < width_;) {
        const std::int32_t taps = px_.count[i];
        if (taps > 2) {
            ++i;
            continue;
        }
        const float* w = px_.weights.data() + px_.weightOffset[i];
        auto same = [&](std::int32_t k) {
            const float* v = px_.weights.data() + px_.weightOffset[k];
            return px_.count[k] == taps && px_.first[k] == px_.first[k - 1] + 1 && v[0] == w[0] &&
                   (taps == 1 || v[1] == w[1]);
        };
        std::int32_t k = i + 1;
        while (k < width_ && same(k)) ++k;
        if (k - i > bestEnd - bestStart) {
            bestStart = i;
            bestEnd = k;
        }
        i = k;
    }
    if (bestEnd - bestStart >= 8) {
        const float* w = px_.weights.data() + px_.weightOffset[bestStart];
        runStart_ = bestStart;
        runEnd_ = bestEnd;
        runTaps_ = px_.count[bestStart];
        runWeight0_ = w[0];
        runWeight1_ = runTaps_ == 2 ? w[1] : 0.0f;
    }
}

}  // namespace refhost::detail
