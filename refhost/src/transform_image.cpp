// transformImage: resampling through matrices, motion-blur averaging and
// compositing.
//
// Every matrix becomes a renderer that adds its premultiplied rendering of
// one output row into an accumulator row; the accumulated row, scaled by
// 1/N, is then composited. Working a row at a time keeps the state of all N
// renderers small enough to stay in cache.
//
// Axis-aligned scale-and-translate matrices (all the module sends) take a
// separable path whose weights and edge coverage are computed once per
// column and per row. A whole-pixel translation at scale 1 skips the
// resampler and composites source rows directly. Other matrices are
// inverted once and sampled per pixel, with edge coverage supersampled.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "composite.h"
#include "filter_plan.h"
#include "refhost/error.h"
#include "refhost/services.h"

namespace refhost {
namespace {

using detail::Premul;

// Rows between two calls of the row hook.
constexpr std::int32_t HookInterval = 16;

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
    const std::array<std::array<double, 2>, 4> corners{{{0, 0}, {double(w), 0}, {0, double(h)},
                                                        {double(w), double(h)}}};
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

class Renderer {
public:
    explicit Renderer(Box box) : box_(box) {}
    virtual ~Renderer() = default;
    const Box& box() const { return box_; }
    // Adds this rendering's row y into acc, whose element 0 is column accX0.
    virtual void addRow(std::int32_t y, float* acc, std::int32_t accX0) = 0;

protected:
    Box box_;
};

// The source in premultiplied floats, made once per transform and shared by
// every separable renderer: each source pixel is read by all N matrices.
class PremulPlane {
public:
    explicit PremulPlane(const ImageWorld& src)
        : width_(src.width), data_(static_cast<std::size_t>(src.width) * src.height * 4) {
        for (std::int32_t y = 0; y < src.height; ++y) {
            const Pixel* s = pixelAt(src, 0, y);
            float* d = data_.data() + static_cast<std::size_t>(y) * width_ * 4;
            for (std::int32_t x = 0; x < width_; ++x) {
                const float a = s[x].a;
                d[4 * x] = a;
                d[4 * x + 1] = s[x].r * a;
                d[4 * x + 2] = s[x].g * a;
                d[4 * x + 3] = s[x].b * a;
            }
        }
    }
    const float* row(std::int32_t y) const {
        return data_.data() + static_cast<std::size_t>(y) * width_ * 4;
    }

private:
    std::int32_t width_;
    std::vector<float> data_;
};

class AxisRenderer final : public Renderer {
public:
    AxisRenderer(const PremulPlane& src, std::int32_t srcWidth, std::int32_t srcHeight,
                 const AxisMap& map, Box box, detail::Kernel kernel, bool uniformRuns)
        : Renderer(box),
          src_(src),
          px_(detail::buildFilterPlan(box.x0, box.x1, map.sx, map.tx, srcWidth, kernel, true)),
          py_(detail::buildFilterPlan(box.y0, box.y1, map.sy, map.ty, srcHeight, kernel, true)),
          slots_(std::max(1, py_.maxCount)),
          width_(box.x1 - box.x0),
          ring_(static_cast<std::size_t>(slots_) * width_ * 4),
          ringRow_(static_cast<std::size_t>(slots_), -1) {
        if (uniformRuns) findUniformRun();
    }

    void addRow(std::int32_t y, float* acc, std::int32_t accX0) override {
        const std::int32_t i = y - py_.outStart;
        const float* wy = py_.weights.data() + py_.weightOffset[i];
        float* out = acc + 4 * static_cast<std::ptrdiff_t>(box_.x0 - accX0);
        const std::int32_t n = 4 * width_;
        if (py_.count[i] == 2 && wy[0] != 0.0f && wy[1] != 0.0f) {
            const float* h0 = horizontal(py_.first[i]);
            const float* h1 = horizontal(py_.first[i] + 1);
            const float w0 = wy[0], w1 = wy[1];
            for (std::int32_t e = 0; e < n; ++e) out[e] += w0 * h0[e] + w1 * h1[e];
            return;
        }
        for (std::int32_t k = 0; k < py_.count[i]; ++k) {
            const float w = wy[k];
            if (w == 0.0f) continue;
            const float* h = horizontal(py_.first[i] + k);
            for (std::int32_t e = 0; e < n; ++e) out[e] += w * h[e];
        }
    }

private:
    const float* horizontal(std::int32_t j) {
        const std::size_t slot = static_cast<std::size_t>(j % slots_);
        float* out = ring_.data() + slot * width_ * 4;
        if (ringRow_[slot] == j) return out;
        ringRow_[slot] = j;
        const float* s = src_.row(j);
        if (runEnd_ > runStart_) {
            // Same two weights on consecutive taps: a plain lerp of two rows.
            const float w0 = runWeight0_, w1 = runWeight1_;
            const float* t = s + 4 * static_cast<std::ptrdiff_t>(px_.first[runStart_]);
            float* o = out + 4 * static_cast<std::ptrdiff_t>(runStart_);
            const std::int32_t n = 4 * (runEnd_ - runStart_);
            if (runTaps_ == 2) {
                for (std::int32_t e = 0; e < n; ++e) o[e] = w0 * t[e] + w1 * t[e + 4];
            } else {
                for (std::int32_t e = 0; e < n; ++e) o[e] = w0 * t[e];
            }
        }
        for (std::int32_t i = 0; i < width_; ++i) {
            if (i == runStart_ && runEnd_ > runStart_) {
                i = runEnd_ - 1;
                continue;
            }
            const float* w = px_.weights.data() + px_.weightOffset[i];
            const float* t = s + 4 * static_cast<std::ptrdiff_t>(px_.first[i]);
            float a[4] = {0, 0, 0, 0};
            if (px_.count[i] == 2) {
                for (int c = 0; c < 4; ++c) a[c] = w[0] * t[c] + w[1] * t[4 + c];
            } else {
                for (std::int32_t k = 0; k < px_.count[i]; ++k) {
                    for (int c = 0; c < 4; ++c) a[c] += w[k] * t[4 * k + c];
                }
            }
            for (int c = 0; c < 4; ++c) out[4 * i + c] = a[c];
        }
        return out;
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

    const PremulPlane& src_;
    std::int32_t runStart_ = 0, runEnd_ = 0, runTaps_ = 0;
    float runWeight0_ = 0.0f, runWeight1_ = 0.0f;
    detail::FilterPlan px_, py_;
    std::int32_t slots_;
    std::int32_t width_;
    std::vector<float> ring_;
    std::vector<std::int32_t> ringRow_;
};

class GeneralRenderer final : public Renderer {
public:
    GeneralRenderer(const ImageWorld& src, const Matrix3& inverse, Box box, detail::Kernel kernel)
        : Renderer(box), src_(src), inv_(inverse), nearest_(kernel == detail::Kernel::Nearest) {
        const auto& m = inv_.mat;
        affine_ = m[2][0] == 0.0 && m[2][1] == 0.0 && m[2][2] == 1.0;
        // Output-pixel distance per source unit across each pair of edges.
        gradU_ = std::hypot(m[0][0], m[0][1]);
        gradV_ = std::hypot(m[1][0], m[1][1]);
    }

    void addRow(std::int32_t y, float* acc, std::int32_t accX0) override {
        const double w = src_.width, h = src_.height;
        constexpr double HalfDiagonal = 0.7072;
        for (std::int32_t x = box_.x0; x < box_.x1; ++x) {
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
            const Premul p = sample(u, v);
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

    Premul at(std::int32_t i, std::int32_t j) const {
        i = std::clamp(i, 0, src_.width - 1);
        j = std::clamp(j, 0, src_.height - 1);
        return detail::premultiply(*pixelAt(src_, i, j));
    }

    Premul sample(double u, double v) const {
        if (nearest_) {
            return at(static_cast<std::int32_t>(std::floor(u)), static_cast<std::int32_t>(std::floor(v)));
        }
        const double uu = u - 0.5, vv = v - 0.5;
        const double i0 = std::floor(uu), j0 = std::floor(vv);
        const auto fx = static_cast<float>(uu - i0), fy = static_cast<float>(vv - j0);
        const auto i = static_cast<std::int32_t>(i0), j = static_cast<std::int32_t>(j0);
        const Premul p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1), p11 = at(i + 1, j + 1);
        auto mix = [&](float a, float b, float c, float d) {
            return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
        };
        return Premul{mix(p00.a, p10.a, p01.a, p11.a), mix(p00.r, p10.r, p01.r, p11.r),
                      mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b)};
    }

    const ImageWorld& src_;
    Matrix3 inv_;
    bool nearest_;
    bool affine_ = true;
    double gradU_ = 1.0, gradV_ = 1.0;
};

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

    try {
        std::unique_ptr<PremulPlane> plane;
        std::vector<std::unique_ptr<Renderer>> renderers;
        renderers.reserve(used.size());
        Box area{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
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
            if (asAxisAligned(forward, axis)) {
                // The fast path: scale 1, whole-pixel offset, one rendering.
                if (used.size() == 1 && options.allowFastPaths && axis.sx == 1.0 &&
                    axis.sy == 1.0 && axis.tx == std::floor(axis.tx) &&
                    axis.ty == std::floor(axis.ty)) {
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
                            detail::compositePixel(mode.transferMode, detail::premultiply(s[i]),
                                                   weight, d[i]);
                        }
                    }
                    return NoError;
                }
                if (!plane) plane = std::make_unique<PremulPlane>(source);
                renderers.push_back(std::make_unique<AxisRenderer>(*plane, source.width,
                                                                   source.height, axis, box,
                                                                   kernel,
                                                                   options.allowFastPaths));
            } else {
                renderers.push_back(std::make_unique<GeneralRenderer>(source, inverse, box, kernel));
            }
            area = Box{std::min(area.x0, box.x0), std::min(area.y0, box.y0),
                       std::max(area.x1, box.x1), std::max(area.y1, box.y1)};
        }
        if (renderers.empty()) return NoError;

        const std::int32_t width = area.x1 - area.x0;
        const std::int32_t rows = area.y1 - area.y0;
        std::vector<float> acc(static_cast<std::size_t>(width) * 4);
        for (std::int32_t y = area.y0; y < area.y1; ++y) {
            if (options.rowHook && (y - area.y0) % HookInterval == 0) {
                if (const ErrorCode e = options.rowHook(y - area.y0, rows)) return e;
            }
            std::fill(acc.begin(), acc.end(), 0.0f);
            std::int32_t x0 = area.x1, x1 = area.x0;
            for (const auto& r : renderers) {
                const Box& b = r->box();
                if (y < b.y0 || y >= b.y1) continue;
                r->addRow(y, acc.data(), area.x0);
                x0 = std::min(x0, b.x0);
                x1 = std::max(x1, b.x1);
            }
            if (x1 > x0) {
                detail::compositeRow(mode.transferMode,
                                     acc.data() + 4 * static_cast<std::ptrdiff_t>(x0 - area.x0),
                                     weight, pixelAt(destination, x0, y), x1 - x0);
            }
        }
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
    return NoError;
}

}  // namespace refhost
