// transformImage: resampling through matrices, motion-blur averaging and
// compositing.
//
// Every matrix becomes a renderer that adds its premultiplied rendering of
// one output row into an accumulator; the accumulated row, scaled by 1/N,
// is then composited. All N renderings of a row are summed before it is
// composited, so the output is read and written once however many matrices
// there are.
//
// Axis-aligned scale-and-translate matrices (all the module sends) take a
// separable path whose weights and edge coverage are computed once per
// column and per row. The output is worked in blocks, a band of rows by a
// strip of columns, rendering by rendering, so that the accumulator and the
// rows a renderer reuses stay in cache while the 17 renderings of a blurred
// tile pass over them. A whole-pixel translation at scale 1 skips the
// resampler and composites source rows directly. Other matrices are
// inverted once and sampled per pixel, with edge coverage supersampled.
//
// With the fast paths off, every pixel is computed by its plain
// definition; the fast paths perform the same operations in the same order
// and must give the same bits.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "composite.h"
#include "filter_plan.h"
#include "pixel_lanes.h"
#include "refhost/error.h"
#include "refhost/services.h"
#include "row_kernels.h"

namespace refhost {
namespace {

using detail::Premul;

// Rows between two calls of the row hook; also the height of a band.
constexpr std::int32_t HookInterval = 16;

// Output columns of a strip. A block of a band by a strip keeps the
// accumulator and the rows each renderer is reusing close in cache; much
// narrower strips cost more in per-row overhead than they save.
constexpr std::int32_t StripWidth = 256;

// Matrices closer than this are the same rendering: the module's motion
// blur sends 17 equal matrices for a tile that does not move.
constexpr double SameMatrixTolerance = 1e-9;

struct Box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
               std::min(a.y1, b.y1)};
}

bool invert(const Matrix3& m, Matrix3& out) {
    const auto& a = m.mat;
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
    const double k = 1.0 / det;
    auto& o = out.mat;
    o[0][0] = c00 * k;
    o[1][0] = c01 * k;
    o[2][0] = c02 * k;
    o[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
    o[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
    o[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
    o[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
    o[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
    o[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
    for (const auto& row : o) {
        for (double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

bool sameMatrix(const Matrix3& a, const Matrix3& b) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double x = a.mat[r][c], y = b.mat[r][c];
            if (std::abs(x - y) > SameMatrixTolerance * std::max({1.0, std::abs(x), std::abs(y)})) {
                return false;
            }
        }
    }
    return true;
}

struct AxisMap {
    double sx, tx, sy, ty;
};

bool asAxisAligned(const Matrix3& f, AxisMap& map) {
    const auto& m = f.mat;
    if (m[0][1] != 0.0 || m[1][0] != 0.0 || m[2][0] != 0.0 || m[2][1] != 0.0 || m[2][2] == 0.0) {
        return false;
    }
    map = AxisMap{m[0][0] / m[2][2], m[0][2] / m[2][2], m[1][1] / m[2][2], m[1][2] / m[2][2]};
    return map.sx > 0.0 && map.sy > 0.0;
}

// The whole-pixel box the mapped source rectangle touches, or nothing when
// a corner maps to or behind the eye of a projective matrix.
bool mappedBox(const Matrix3& f, std::int32_t w, std::int32_t h, Box& box) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const std::array<std::array<double, 2>, 4> corners{
        {{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}}};
    for (const auto& c : corners) {
        const auto& m = f.mat;
        const double q = m[2][0] * c[0] + m[2][1] * c[1] + m[2][2];
        if (!(q > 0.0)) return false;
        const double x = (m[0][0] * c[0] + m[0][1] * c[1] + m[0][2]) / q;
        const double y = (m[1][0] * c[0] + m[1][1] * c[1] + m[1][2]) / q;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    constexpr double Limit = 1e9;
    if (!(x0 > -Limit && y0 > -Limit && x1 < Limit && y1 < Limit)) return false;
    box = Box{static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
              static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
    return true;
}

// Grows v to at least n elements; never shrinks, so memory reused from one
// call to the next is not cleared again.
template <class T>
void ensureSize(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// The source in premultiplied floats, shared by every separable renderer:
// each source pixel is read by all N matrices. Rows are converted when
// first read, so a tile that is mostly clipped away costs little. A
// command draws its tiles from a few images (the tile and its mirrored
// copies), so a plane is kept per image from one transform to the next.
// The module may rewrite an image without telling the host (it flips its
// copies in place), so a kept row serves only while the image's bytes still
// equal those it was made from, checked the first time a transform reads it.
class PremulPlane {
  public:
    bool holds(const ImageWorld& src) const {
        return src.data == src_.data && src.rowBytes == src_.rowBytes && src.width == src_.width &&
               src.height == src_.height;
    }

    // Starts a transform that reads src; pass numbers the transform, from 1
    // up. A plane that no later transform will see keeps no copy of the
    // bytes.
    void begin(const ImageWorld& src, std::uint32_t pass, bool kept) {
        kept_ = kept;
        if (!holds(src)) {
            src_ = src;
            rowBytes_ = 4 * static_cast<std::size_t>(src.width);
            const auto h = static_cast<std::size_t>(src.height);
            ensureSize(data_, rowBytes_ * 4 * h);
            if (kept) ensureSize(bytes_, rowBytes_ * h);
            made_.assign(h, 0);
            checked_.assign(h, 0);
        }
        pass_ = pass;
    }

    // Every row now: the source is also the destination, and rows drawn
    // must not change what later rows read.
    void readAll() {
        for (std::int32_t y = 0; y < src_.height; ++y) row(y);
    }

    const float* row(std::int32_t y) {
        const auto j = static_cast<std::size_t>(y);
        float* r = data_.data() + j * rowBytes_ * 4;
        if (checked_[j] != pass_) {
            checked_[j] = pass_;
            const Pixel* s = pixelAt(src_, 0, y);
            if (!kept_) {
                detail::premultiplyRow(r, s, src_.width);
                return r;
            }
            std::uint8_t* kept = bytes_.data() + j * rowBytes_;
            if (made_[j] == 0 || std::memcmp(kept, s, rowBytes_) != 0) {
                std::memcpy(kept, s, rowBytes_);
                detail::premultiplyRow(r, s, src_.width);
                made_[j] = 1;
            }
        }
        return r;
    }

    std::size_t bytes() const {
        return data_.capacity() * sizeof(float) + bytes_.capacity() + made_.capacity() +
               checked_.capacity() * sizeof(std::uint32_t);
    }

    void release() { *this = PremulPlane{}; }

    std::uint32_t lastPass = 0;

  private:
    ImageWorld src_{};
    std::size_t rowBytes_ = 0;
    std::uint32_t pass_ = 0;
    bool kept_ = false;
    std::vector<float> data_;
    std::vector<std::uint8_t> bytes_;  // the source bytes each made row came from
    std::vector<std::uint8_t> made_;
    std::vector<std::uint32_t> checked_;  // the pass that last checked each row
};

// Planes a scratch keeps, and the memory they may hold together.
constexpr std::size_t KeptPlanes = 4;
constexpr std::size_t KeptPlaneBytes = std::size_t{256} << 20;

bool overlaps(const ImageWorld& a, const ImageWorld& b) {
    auto range = [](const ImageWorld& w) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(pixelAt(w, 0, 0));
        const auto* last = reinterpret_cast<const std::uint8_t*>(pixelAt(w, 0, w.height - 1));
        return std::pair{std::min(first, last), std::max(first, last) + 4 * std::size_t(w.width)};
    };
    const auto [a0, a1] = range(a);
    const auto [b0, b1] = range(b);
    return a0 < b1 && b0 < a1;
}

// The premultiplied sample of channel c (a, r, g, b).
float premultipliedChannel(const Pixel& p, int c) {
    const detail::Premul q = detail::premultiply(p);
    return c == 0 ? q.a : c == 1 ? q.r : c == 2 ? q.g : q.b;
}

class AxisRenderer {
  public:
    // Sets the renderer up for one matrix, reusing its memory. strips is the
    // number of strips of the output area, each of which keeps its own
    // record of the source rows its part of the ring holds.
    void prepare(const AxisMap& map, Box box, std::int32_t srcWidth, std::int32_t srcHeight,
                 detail::Kernel kernel, bool uniformRuns, std::int32_t strips) {
        box_ = box;
        detail::buildFilterPlan(px_, box.x0, box.x1, map.sx, map.tx, srcWidth, kernel, true);
        detail::buildFilterPlan(py_, box.y0, box.y1, map.sy, map.ty, srcHeight, kernel, true);
        slots_ = std::max(1, py_.maxCount);
        width_ = box.x1 - box.x0;
        ensureSize(ring_, static_cast<std::size_t>(slots_) * width_ * 4);
        ringRow_.assign(static_cast<std::size_t>(strips) * slots_, -1);
        runStart_ = runEnd_ = runTaps_ = 0;
        runWeight0_ = runWeight1_ = 0.0f;
        spans_.clear();
        if (uniformRuns) {
            findUniformRun();
            findSpans();
        }
    }

    const Box& box() const { return box_; }

    // Adds columns [c0, c1) of rows [y0, y1) (output coordinates, inside
    // the box) into acc, whose element 0 is column accX0 of row y0 and whose
    // rows are accStride floats apart. strip names the ring record of these
    // columns: the same columns always come with the same strip.
    void addBlock(PremulPlane& src, std::int32_t y0, std::int32_t y1, std::int32_t c0,
                  std::int32_t c1, std::int32_t strip, float* acc, std::int32_t accX0,
                  std::ptrdiff_t accStride) {
        const std::int32_t i0 = c0 - box_.x0, i1 = c1 - box_.x0;
        const std::ptrdiff_t e0 = 4 * static_cast<std::ptrdiff_t>(i0);
        const std::int32_t n = 4 * (i1 - i0);
        float* out = acc + 4 * static_cast<std::ptrdiff_t>(c0 - accX0);
        for (std::int32_t y = y0; y < y1; ++y, out += accStride) {
            const std::int32_t r = y - py_.outStart;
            const float* wy = py_.weights.data() + py_.weightOffset[r];
            const std::int32_t first = py_.first[r];
            if (py_.count[r] == 2 && wy[0] != 0.0f && wy[1] != 0.0f) {
                if (addPairFused(src, first, wy[0], wy[1], strip, i0, i1, out)) continue;
                const float* h0 = horizontal(src, first, strip, i0, i1);
                const float* h1 = horizontal(src, first + 1, strip, i0, i1);
                detail::addWeightedPair(out, h0 + e0, wy[0], h1 + e0, wy[1], n);
                continue;
            }
            for (std::int32_t k = 0; k < py_.count[r]; ++k) {
                if (wy[k] == 0.0f) continue;
                detail::addWeighted(out, horizontal(src, first + k, strip, i0, i1) + e0, wy[k], n);
            }
        }
    }

    // The plain definition of the same: each pixel of row y from the source
    // pixels, horizontal weights first, then vertical, by the operations
    // addRow performs.
    void addRowPlain(const ImageWorld& src, std::int32_t y, float* acc, std::int32_t accX0) const {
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

  private:
    float horizontalPlain(const ImageWorld& src, std::int32_t j, std::int32_t i, int c) const {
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
    const float* horizontal(PremulPlane& src, std::int32_t j, std::int32_t strip, std::int32_t i0,
                            std::int32_t i1) {
        bool held = false;
        float* out = slot(j, strip, held);
        if (held) return out;
        const float* s = src.row(j);
        const std::int32_t runStart = std::max(runStart_, i0), runEnd = std::min(runEnd_, i1);
        if (runEnd > runStart) {
            // Same two weights on consecutive taps: a plain lerp of two rows.
            const float* t = s + 4 * static_cast<std::ptrdiff_t>(px_.first[runStart]);
            float* o = out + 4 * static_cast<std::ptrdiff_t>(runStart);
            const std::int32_t n = 4 * (runEnd - runStart);
            if (runTaps_ == 2) {
                detail::blendNeighbours(o, t, runWeight0_, runWeight1_, n);
            } else {
                detail::scaleRow(o, t, runWeight0_, n);
            }
        }
        spans(s, out, i0, std::min(runStart, i1));
        spans(s, out, std::max(runEnd, i0), i1);
        return out;
    }

    // Columns [i0, i1) of source row s, each stretch of two-tap columns on
    // consecutive source pixels in one pass over their spread weights.
    void spans(const float* s, float* out, std::int32_t i0, std::int32_t i1) const {
        std::int32_t i = i0;
        for (const auto& [a, b] : spans_) {
            if (b <= i) continue;
            if (a >= i1) break;
            const std::int32_t from = std::max(a, i), to = std::min(b, i1);
            columns(s, out, i, from);
            const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(from);
            detail::blendNeighboursWeighted(
                out + e, s + 4 * static_cast<std::ptrdiff_t>(px_.first[from]), spread0_.data() + e,
                spread1_.data() + e, 4 * (to - from));
            i = to;
        }
        columns(s, out, i, i1);
    }

    // The stretches for spans(), with every weight repeated for the four
    // channels it multiplies.
    void findSpans() {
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
                ensureSize(spread0_, 4 * static_cast<std::size_t>(width_));
                ensureSize(spread1_, 4 * static_cast<std::size_t>(width_));
                for (std::int32_t j = i; j < k; ++j) {
                    const float* w = px_.weights.data() + px_.weightOffset[j];
                    for (std::size_t c = 0; c < 4; ++c) {
                        spread0_[4 * static_cast<std::size_t>(j) + c] = w[0];
                        spread1_[4 * static_cast<std::size_t>(j) + c] = w[1];
                    }
                }
            }
            i = k;
        }
    }

    // The ring row for source row j in this strip; held tells whether it
    // holds that row already. Otherwise it is now claimed for j and must be
    // filled.
    float* slot(std::int32_t j, std::int32_t strip, bool& held) {
        const std::int32_t k = j % slots_;
        std::int32_t& row = ringRow_[static_cast<std::size_t>(strip) * slots_ + k];
        held = row == j;
        row = j;
        return ring_.data() + static_cast<std::size_t>(k) * width_ * 4;
    }

    // Columns [i0, i1) of source row s through their own weights: a pixel's
    // four channels as one vector, the operations those of four scalars.
    void columns(const float* s, float* out, std::int32_t i0, std::int32_t i1) const {
        const std::int32_t* first = px_.first.data();
        const std::int32_t* count = px_.count.data();
        const std::size_t* offset = px_.weightOffset.data();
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
    bool addPairFused(PremulPlane& src, std::int32_t j, float wy0, float wy1, std::int32_t strip,
                      std::int32_t i0, std::int32_t i1, float* out) {
        const std::int32_t runStart = std::max(runStart_, i0), runEnd = std::min(runEnd_, i1);
        if (runTaps_ != 2 || runEnd <= runStart) return false;
        const float* h0 = horizontal(src, j, strip, i0, i1);
        bool held = false;
        float* h1 = slot(j + 1, strip, held);
        if (held) {
            detail::addWeightedPair(out, h0 + 4 * static_cast<std::ptrdiff_t>(i0), wy0,
                                    h1 + 4 * static_cast<std::ptrdiff_t>(i0), wy1, 4 * (i1 - i0));
            return true;
        }
        const float* s = src.row(j + 1);
        columns(s, h1, i0, runStart);
        columns(s, h1, runEnd, i1);
        auto pair = [&](std::int32_t a, std::int32_t b) {
            if (b <= a) return;
            const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(a);
            detail::addWeightedPair(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0,
                                    h1 + e, wy1, 4 * (b - a));
        };
        pair(i0, runStart);
        const std::ptrdiff_t e = 4 * static_cast<std::ptrdiff_t>(runStart);
        detail::blendNeighboursAndAdd(out + e - 4 * static_cast<std::ptrdiff_t>(i0), h0 + e, wy0,
                                      h1 + e, wy1,
                                      s + 4 * static_cast<std::ptrdiff_t>(px_.first[runStart]),
                                      runWeight0_, runWeight1_, 4 * (runEnd - runStart));
        pair(runEnd, i1);
        return true;
    }

    // The longest stretch of columns whose taps are two consecutive source
    // pixels with the same weights: all but the edges at scale 1.
    void findUniformRun() {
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
                return px_.count[k] == taps && px_.first[k] == px_.first[k - 1] + 1 &&
                       v[0] == w[0] && (taps == 1 || v[1] == w[1]);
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

    Box box_;
    detail::FilterPlan px_, py_;
    std::int32_t slots_ = 1;
    std::int32_t width_ = 0;
    std::int32_t runStart_ = 0, runEnd_ = 0, runTaps_ = 0;
    float runWeight0_ = 0.0f, runWeight1_ = 0.0f;
    std::vector<float> ring_;
    std::vector<std::int32_t> ringRow_;  // by strip and slot: the source row held, or -1
    std::vector<std::pair<std::int32_t, std::int32_t>> spans_;  // [first, end) columns
    std::vector<float> spread0_, spread1_;
};

class GeneralRenderer {
  public:
    GeneralRenderer(const ImageWorld& src, const Matrix3& inverse, Box box, detail::Kernel kernel)
        : box_(box), src_(src), inv_(inverse), nearest_(kernel == detail::Kernel::Nearest) {
        const auto& m = inv_.mat;
        affine_ = m[2][0] == 0.0 && m[2][1] == 0.0 && m[2][2] == 1.0;
        // Output-pixel distance per source unit across each pair of edges.
        gradU_ = std::hypot(m[0][0], m[0][1]);
        gradV_ = std::hypot(m[1][0], m[1][1]);
    }

    const Box& box() const { return box_; }

    // Adds columns [c0, c1) of row y into acc, whose element 0 is column accX0.
    void addRow(std::int32_t y, std::int32_t c0, std::int32_t c1, float* acc,
                std::int32_t accX0) const {
        const double w = src_.width, h = src_.height;
        constexpr double HalfDiagonal = 0.7072;
        for (std::int32_t x = c0; x < c1; ++x) {
            double u, v;
            map(x + 0.5, y + 0.5, u, v);
            double cover;
            if (affine_) {
                const double d = std::min(std::min(u, w - u) / gradU_, std::min(v, h - v) / gradV_);
                if (d <= -HalfDiagonal) continue;
                cover = d >= HalfDiagonal ? 1.0 : supersample(x, y);
            } else {
                cover = supersample(x, y);
            }
            if (cover <= 0.0) continue;
            const detail::Premul p = sample(u, v);
            float* o = acc + 4 * static_cast<std::ptrdiff_t>(x - accX0);
            const auto c = static_cast<float>(cover);
            o[0] += c * p.a;
            o[1] += c * p.r;
            o[2] += c * p.g;
            o[3] += c * p.b;
        }
    }

  private:
    void map(double x, double y, double& u, double& v) const {
        const auto& m = inv_.mat;
        const double q = m[2][0] * x + m[2][1] * y + m[2][2];
        u = (m[0][0] * x + m[0][1] * y + m[0][2]) / q;
        v = (m[1][0] * x + m[1][1] * y + m[1][2]) / q;
    }

    double supersample(std::int32_t x, std::int32_t y) const {
        constexpr int N = 8;
        int inside = 0;
        for (int j = 0; j < N; ++j) {
            for (int i = 0; i < N; ++i) {
                double u, v;
                map(x + (i + 0.5) / N, y + (j + 0.5) / N, u, v);
                inside += (u >= 0.0 && u < src_.width && v >= 0.0 && v < src_.height) ? 1 : 0;
            }
        }
        return inside / double(N * N);
    }

    detail::Premul at(std::int32_t i, std::int32_t j) const {
        i = std::clamp(i, 0, src_.width - 1);
        j = std::clamp(j, 0, src_.height - 1);
        return detail::premultiply(*pixelAt(src_, i, j));
    }

    detail::Premul sample(double u, double v) const {
        if (nearest_) {
            return at(static_cast<std::int32_t>(std::floor(u)),
                      static_cast<std::int32_t>(std::floor(v)));
        }
        const double uu = u - 0.5, vv = v - 0.5;
        const double i0 = std::floor(uu), j0 = std::floor(vv);
        const auto fx = static_cast<float>(uu - i0), fy = static_cast<float>(vv - j0);
        const auto i = static_cast<std::int32_t>(i0), j = static_cast<std::int32_t>(j0);
        const detail::Premul p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1),
                             p11 = at(i + 1, j + 1);
        auto mix = [&](float a, float b, float c, float d) {
            return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
        };
        return detail::Premul{mix(p00.a, p10.a, p01.a, p11.a), mix(p00.r, p10.r, p01.r, p11.r),
                              mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b)};
    }

    Box box_;
    ImageWorld src_;
    Matrix3 inv_;
    bool nearest_;
    bool affine_ = true;
    double gradU_ = 1.0, gradV_ = 1.0;
};

// One rendering in matrix order: the renderings of a pixel are summed in
// the order of their matrices.
struct Rendering {
    bool axis;
    std::size_t index;  // into the axis or the general renderers
    Box box;
};

}  // namespace

struct TransformScratch::State {
    std::atomic<bool> busy{false};
    std::uint32_t pass = 0;
    std::array<PremulPlane, KeptPlanes> planes;
    std::vector<AxisRenderer> axis;  // kept with their memory; the first axisUsed are live
    std::vector<float> acc;
};

TransformScratch::TransformScratch() : state_(std::make_unique<State>()) {}
TransformScratch::~TransformScratch() = default;

namespace {

// Holds the scratch of the options for one transform, or memory of its own
// when there is none or another thread has it.
class ScratchLease {
  public:
    explicit ScratchLease(TransformScratch* shared) {
        if (shared != nullptr && !shared->state().busy.exchange(true, std::memory_order_acquire)) {
            shared_ = &shared->state();
        } else {
            own_.emplace();
        }
    }
    ~ScratchLease() {
        if (shared_ != nullptr) shared_->busy.store(false, std::memory_order_release);
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    TransformScratch::State& state() { return shared_ != nullptr ? *shared_ : *own_; }
    bool shared() const { return shared_ != nullptr; }

  private:
    TransformScratch::State* shared_ = nullptr;
    std::optional<TransformScratch::State> own_;
};

// The plane for src: the one that holds it, else the least recently used,
// after giving back what the others hold beyond the budget.
PremulPlane& planeFor(TransformScratch::State& scratch, const ImageWorld& src, bool kept) {
    if (++scratch.pass == 0) {
        // Numbers are about to repeat: forget every row's last check.
        for (PremulPlane& p : scratch.planes) p.release();
        scratch.pass = 1;
    }
    PremulPlane* chosen = nullptr;
    for (PremulPlane& p : scratch.planes) {
        if (p.holds(src)) chosen = &p;
    }
    if (chosen == nullptr) {
        chosen = &scratch.planes[0];
        for (PremulPlane& p : scratch.planes) {
            if (p.lastPass < chosen->lastPass) chosen = &p;
        }
        const std::size_t need = 20 * static_cast<std::size_t>(src.width) * src.height;
        std::size_t held = need;
        for (PremulPlane& p : scratch.planes) {
            if (&p == chosen) continue;
            if (held + p.bytes() > KeptPlaneBytes) {
                p.release();
            } else {
                held += p.bytes();
            }
        }
    }
    chosen->begin(src, scratch.pass, kept);
    chosen->lastPass = scratch.pass;
    return *chosen;
}

// Lays a row of summed renderings onto destination pixels.
void compositeSum(std::int32_t mode, const float* src, float weight, Pixel* d, std::int32_t n,
                  bool fast) {
    if (fast && mode == TransferAlphaAdd) {
        detail::alphaAddSamples(src, weight, d, n);
    } else {
        detail::compositeRow(mode, src, weight, d, n);
    }
}

}  // namespace

ErrorCode transformImage(const ImageWorld& source, std::span<const Matrix3> matrices,
                         const CompositeMode& mode, const ImageRect* destinationRect,
                         ImageWorld& destination, const TransformOptions& options) {
    if (!isAddressable(source) || !isAddressable(destination)) return HostErrorInvalidArgument;
    if (matrices.empty()) return HostErrorInvalidArgument;
    if (!detail::isKnownTransferMode(mode.transferMode)) return HostErrorUnknownTransferMode;

    Box clip{0, 0, destination.width, destination.height};
    if (destinationRect != nullptr) {
        clip = intersect(clip, Box{destinationRect->left, destinationRect->top,
                                   destinationRect->right, destinationRect->bottom});
    }
    if (clip.empty() || source.width == 0 || source.height == 0) return NoError;

    // Equal matrices render equally: keep one, so a still tile under an open
    // shutter is exactly the unblurred tile.
    std::size_t distinct = 1;
    for (std::size_t i = 1; i < matrices.size() && distinct == 1; ++i) {
        if (!sameMatrix(matrices[i], matrices[0])) distinct = matrices.size();
    }
    const std::span<const Matrix3> used = matrices.first(distinct);
    const float weight = (mode.opacity / 255.0f) / static_cast<float>(used.size());
    const auto kernel =
        options.quality == Quality::Draft ? detail::Kernel::Nearest : detail::Kernel::Smooth;
    const bool fast = options.allowFastPaths;

    try {
        ScratchLease lease(options.scratch);
        TransformScratch::State& scratch = lease.state();
        std::vector<GeneralRenderer> general;
        std::vector<Rendering> renderings;
        renderings.reserve(used.size());
        std::size_t axisUsed = 0;
        Box area{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

        // The boxes first: the strips are laid over their union.
        struct Placed {
            Box box;
            bool axis;
            AxisMap map;
            Matrix3 inverse;
        };
        std::vector<Placed> placed;
        placed.reserve(used.size());
        for (const Matrix3& m : used) {
            Matrix3 forward{}, inverse{};
            if (options.sourceToDestination) {
                forward = m;
                if (!invert(forward, inverse)) continue;  // a degenerate matrix draws nothing
            } else {
                inverse = m;
                if (!invert(inverse, forward)) continue;
            }
            Box box;
            if (!mappedBox(forward, source.width, source.height, box)) continue;
            box = intersect(box, clip);
            if (box.empty()) continue;
            AxisMap axis{};
            const bool isAxis = asAxisAligned(forward, axis);
            // The fast path: scale 1, whole-pixel offset, one rendering.
            if (isAxis && used.size() == 1 && fast && axis.sx == 1.0 && axis.sy == 1.0 &&
                axis.tx == std::floor(axis.tx) && axis.ty == std::floor(axis.ty)) {
                const auto dx = static_cast<std::int32_t>(axis.tx);
                const auto dy = static_cast<std::int32_t>(axis.ty);
                const std::int32_t rows = box.y1 - box.y0;
                for (std::int32_t y = box.y0; y < box.y1; ++y) {
                    if (options.rowHook && (y - box.y0) % HookInterval == 0) {
                        if (const ErrorCode e = options.rowHook(y - box.y0, rows)) return e;
                    }
                    const Pixel* s = pixelAt(source, box.x0 - dx, y - dy);
                    Pixel* d = pixelAt(destination, box.x0, y);
                    const std::int32_t n = box.x1 - box.x0;
                    if (mode.transferMode == TransferAlphaAdd && mode.opacity == 255) {
                        detail::alphaAddRow(s, d, n);
                        continue;
                    }
                    for (std::int32_t i = 0; i < n; ++i) {
                        detail::compositePixel(mode.transferMode, detail::premultiply(s[i]), weight,
                                               d[i]);
                    }
                }
                return NoError;
            }
            placed.push_back(Placed{box, isAxis, axis, inverse});
            area = Box{std::min(area.x0, box.x0), std::min(area.y0, box.y0),
                       std::max(area.x1, box.x1), std::max(area.y1, box.y1)};
        }
        if (placed.empty()) return NoError;

        const std::int32_t width = area.x1 - area.x0;
        const std::int32_t strips = fast ? (width + StripWidth - 1) / StripWidth : 1;
        for (const Placed& p : placed) {
            if (p.axis) {
                if (scratch.axis.size() <= axisUsed) scratch.axis.emplace_back();
                AxisRenderer& r = scratch.axis[axisUsed];
                r.prepare(p.map, p.box, source.width, source.height, kernel, fast, strips);
                renderings.push_back(Rendering{true, axisUsed++, p.box});
            } else {
                general.emplace_back(source, p.inverse, p.box, kernel);
                renderings.push_back(Rendering{false, general.size() - 1, p.box});
            }
        }
        PremulPlane* plane = nullptr;
        if (fast && axisUsed > 0) {
            plane = &planeFor(scratch, source, lease.shared());
            if (overlaps(source, destination)) plane->readAll();
        }

        const std::int32_t rows = area.y1 - area.y0;
        // A block of the accumulator: a band of rows by a strip of columns.
        const std::int32_t accWidth = fast ? std::min(width, StripWidth) : width;
        const std::ptrdiff_t accStride = 4 * static_cast<std::ptrdiff_t>(accWidth);
        ensureSize(scratch.acc, static_cast<std::size_t>(accStride) * HookInterval);
        float* const acc = scratch.acc.data();
        // The columns each row composites: the union of the boxes that
        // reach it, whatever strip it is worked in.
        std::array<std::int32_t, HookInterval> rowX0{}, rowX1{};
        for (std::int32_t band = area.y0; band < area.y1; band += HookInterval) {
            if (options.rowHook) {
                if (const ErrorCode e = options.rowHook(band - area.y0, rows)) return e;
            }
            const std::int32_t bandEnd = std::min(band + HookInterval, area.y1);
            for (std::int32_t y = band; y < bandEnd; ++y) {
                std::int32_t x0 = area.x1, x1 = area.x0;
                for (const Rendering& r : renderings) {
                    if (y < r.box.y0 || y >= r.box.y1) continue;
                    x0 = std::min(x0, r.box.x0);
                    x1 = std::max(x1, r.box.x1);
                }
                rowX0[static_cast<std::size_t>(y - band)] = x0;
                rowX1[static_cast<std::size_t>(y - band)] = x1;
            }
            for (std::int32_t strip = 0; strip < strips; ++strip) {
                const std::int32_t sx0 = fast ? area.x0 + strip * StripWidth : area.x0;
                const std::int32_t sx1 = fast ? std::min(sx0 + StripWidth, area.x1) : area.x1;
                auto accRow = [&](std::int32_t y) { return acc + (y - band) * accStride; };
                for (std::int32_t y = band; y < bandEnd; ++y) {
                    const std::int32_t x0 =
                        std::max(rowX0[static_cast<std::size_t>(y - band)], sx0);
                    const std::int32_t x1 =
                        std::min(rowX1[static_cast<std::size_t>(y - band)], sx1);
                    if (x1 > x0) {
                        std::fill(accRow(y) + 4 * static_cast<std::ptrdiff_t>(x0 - sx0),
                                  accRow(y) + 4 * static_cast<std::ptrdiff_t>(x1 - sx0), 0.0f);
                    }
                }
                // Rendering by rendering over the block: each pixel still
                // receives the renderings in the order of their matrices.
                for (const Rendering& r : renderings) {
                    const Box& b = r.box;
                    const std::int32_t y0 = std::max(b.y0, band), y1 = std::min(b.y1, bandEnd);
                    const std::int32_t c0 = std::max(b.x0, sx0), c1 = std::min(b.x1, sx1);
                    if (y1 <= y0 || c1 <= c0) continue;
                    if (r.axis && fast) {
                        scratch.axis[r.index].addBlock(*plane, y0, y1, c0, c1, strip, accRow(y0),
                                                       sx0, accStride);
                        continue;
                    }
                    for (std::int32_t y = y0; y < y1; ++y) {
                        if (r.axis) {
                            scratch.axis[r.index].addRowPlain(source, y, accRow(y), sx0);
                        } else {
                            general[r.index].addRow(y, c0, c1, accRow(y), sx0);
                        }
                    }
                }
                for (std::int32_t y = band; y < bandEnd; ++y) {
                    const std::int32_t x0 =
                        std::max(rowX0[static_cast<std::size_t>(y - band)], sx0);
                    const std::int32_t x1 =
                        std::min(rowX1[static_cast<std::size_t>(y - band)], sx1);
                    if (x1 <= x0) continue;
                    compositeSum(mode.transferMode,
                                 accRow(y) + 4 * static_cast<std::ptrdiff_t>(x0 - sx0), weight,
                                 pixelAt(destination, x0, y), x1 - x0, fast);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
    return NoError;
}

}  // namespace refhost
