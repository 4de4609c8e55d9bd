// Preparing a transform: the checks, the matrices kept, each placed and
// given its renderer. See transform_image.cpp for the paths.
#include "transform_prepared.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "composite.h"
#include "refhost/error.h"
#include "transform_whole_pixel.h"

namespace refhost::detail {
namespace {

// Whether the bytes the rows of a and b span meet.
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

// A copy of source's pixels in memory of its own, top-down.
ImageWorld copyOf(const ImageWorld& source, std::vector<Pixel>& memory) {
    const auto w = static_cast<std::size_t>(source.width);
    memory.resize(w * static_cast<std::size_t>(source.height));
    for (std::int32_t y = 0; y < source.height; ++y) {
        std::memcpy(static_cast<void*>(memory.data() + w * static_cast<std::size_t>(y)),
                    pixelAt(source, 0, y), 4 * w);
    }
    ImageWorld copy = source;
    copy.data = reinterpret_cast<std::uint8_t*>(memory.data());
    copy.rowBytes = 4 * source.width;
    return copy;
}

// True for an axis-aligned matrix whose entries are far from overflow and
// underflow, which therefore has a finite inverse.
bool wellScaled(const Matrix3& m) {
    auto moderate = [](double v) { return std::abs(v) >= 1e-30 && std::abs(v) <= 1e30; };
    return moderate(m.mat[0][0]) && moderate(m.mat[1][1]) && moderate(m.mat[2][2]) &&
           std::abs(m.mat[0][2]) <= 1e30 && std::abs(m.mat[1][2]) <= 1e30;
}

// The whole pixels inside [x0, x1) x [y0, y1), or an empty box.
Box wholePixelsWithin(double x0, double y0, double x1, double y1) {
    static constexpr double Limit = 1e9;  // as far as a box reaches
    auto in = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -Limit, Limit)); };
    const Box b{in(std::ceil(x0)), in(std::ceil(y0)), in(std::floor(x1)), in(std::floor(y1))};
    return b.empty() ? Box{} : b;
}

}  // namespace

ErrorCode PreparedTransform::check(const ImageWorld& source, std::span<const Matrix3> matrices,
                                   const CompositeMode& mode, const ImageWorld& destination) {
    if (!isAddressable(source) || !isAddressable(destination)) return HostErrorInvalidArgument;
    if (matrices.empty()) return HostErrorInvalidArgument;
    if (!isKnownTransferMode(mode.transferMode)) return HostErrorUnknownTransferMode;
    return NoError;
}

ErrorCode PreparedTransform::prepare(const ImageWorld& sourceGiven,
                                     std::span<const Matrix3> matrices, const CompositeMode& mode,
                                     const ImageRect* destinationRect,
                                     const ImageWorld& destination, const TransformOptions& options,
                                     bool shareWeights) {
    empty_ = true;
    wholePixels_ = false;
    plane_ = nullptr;
    axisUsed_ = 0;
    placed_.clear();
    general_.clear();
    renderings_.clear();
    if (const ErrorCode e = check(sourceGiven, matrices, mode, destination)) return e;

    Box clip{0, 0, destination.width, destination.height};
    if (destinationRect != nullptr) {
        clip = intersect(clip, Box{destinationRect->left, destinationRect->top,
                                   destinationRect->right, destinationRect->bottom});
    }
    if (clip.empty() || sourceGiven.width == 0 || sourceGiven.height == 0) return NoError;

    // Equal matrices render equally: keep one, so a still tile under an open
    // shutter is exactly the unblurred tile.
    std::size_t distinct = 1;
    for (std::size_t i = 1; i < matrices.size() && distinct == 1; ++i) {
        if (!sameMatrix(matrices[i], matrices[0])) distinct = matrices.size();
    }
    const std::span<const Matrix3> used = matrices.first(distinct);
    mode_ = mode;
    weight_ = (mode.opacity / 255.0f) / static_cast<float>(used.size());
    const auto kernel = options.quality == Quality::Draft ? Kernel::Nearest : Kernel::Smooth;
    fast_ = options.allowFastPaths;
    parallelFrom_ = options.parallelFrom;

    // A source that is also (part of) the destination is read from a
    // copy, so that rows drawn never change what later rows read.
    source_ = overlaps(sourceGiven, destination) ? copyOf(sourceGiven, copied_) : sourceGiven;
    const ImageWorld& source = source_;

    // The boxes first: the strips are laid over their union.
    Box area{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const Matrix3& m : used) {
        Matrix3 forward{}, inverse{};
        AxisMap axis{};
        bool isAxis = false;
        if (options.sourceToDestination) {
            forward = m;
            // A well-scaled axis-aligned matrix inverts: only a general
            // drawing needs its inverse.
            isAxis = asAxisAligned(forward, axis);
            if (!(isAxis && wellScaled(forward)) && !invert(forward, inverse)) {
                continue;  // degenerate: draws nothing
            }
        } else {
            inverse = m;
            if (!invert(inverse, forward)) continue;
            isAxis = asAxisAligned(forward, axis);
        }
        Box box;
        if (!mappedBox(forward, source.width, source.height, box)) continue;
        box = intersect(box, clip);
        if (box.empty()) continue;
        if (isAxis && used.size() == 1 && fast_ && axis.sx == 1.0 && axis.sy == 1.0 &&
            axis.tx == std::floor(axis.tx) && axis.ty == std::floor(axis.ty)) {
            wholePixels_ = true;
            dx_ = static_cast<std::int32_t>(axis.tx);
            dy_ = static_cast<std::int32_t>(axis.ty);
            area_ = box;
            empty_ = false;
            return NoError;
        }
        // The pixels covered whole: inside every edge of an axis-aligned
        // drawing; any of a general one may be cut by a slanting edge.
        Box inner{};
        if (isAxis) {
            inner =
                intersect(box, wholePixelsWithin(axis.tx, axis.ty, axis.tx + axis.sx * source.width,
                                                 axis.ty + axis.sy * source.height));
        }
        placed_.push_back(Placement{box, inner, isAxis, axis, inverse});
        area = Box{std::min(area.x0, box.x0), std::min(area.y0, box.y0), std::max(area.x1, box.x1),
                   std::max(area.y1, box.y1)};
    }
    if (placed_.empty()) return NoError;

    strips_ = stripsOf(area, fast_);
    axisPlacement_.clear();
    for (std::size_t i = 0; i < placed_.size(); ++i) {
        const Placement& p = placed_[i];
        if (p.axis) {
            if (axis_.size() <= axisUsed_) axis_.emplace_back();
            axisPlacement_.push_back(i);
            renderings_.push_back(Rendering{true, axisUsed_++, p.box, p.inner});
        } else {
            general_.emplace_back(source, p.inverse, p.box, kernel);
            renderings_.push_back(Rendering{false, general_.size() - 1, p.box, p.inner});
        }
    }
    area_ = area;
    empty_ = false;
    kernel_ = kernel;
    if (shareWeights) return NoError;
    // The weights of a blurred tile's 17 renderers side by side: a tile
    // drawn alone (each after the module's estimate of its tiles asks to
    // be drawn at once) would otherwise make them on one thread.
    auto prepareAxis = [&](std::size_t k) {
        const Placement& p = placed_[axisPlacement_[k]];
        axis_[k].prepare(p.map, p.box, source.width, source.height, kernel, fast_, strips_);
    };
    // Small ones stay on this thread, as their bands do.
    constexpr std::size_t ParallelRenderers = 4;
    std::int64_t pixels = 0;
    for (const std::size_t i : axisPlacement_) {
        const Box& b = placed_[i].box;
        pixels += static_cast<std::int64_t>(b.x1 - b.x0) * (b.y1 - b.y0);
    }
    if (axisUsed_ >= ParallelRenderers && pixels >= parallelFrom_) {
        tbb::parallel_for(std::size_t{0}, axisUsed_, prepareAxis);
    } else {
        for (std::size_t k = 0; k < axisUsed_; ++k) prepareAxis(k);
    }
    return NoError;
}

void PreparedTransform::shareWeights(AxisPlans& plans) {
    for (std::size_t k = 0; k < axisUsed_; ++k) {
        const Placement& p = placed_[axisPlacement_[k]];
        axis_[k].prepare(
            p.box, strips_,
            plans.columns(AxisRenderer::columnsKey(p.map, p.box, source_.width, kernel_, fast_)),
            plans.rows(AxisRenderer::rowsKey(p.map, p.box, source_.height, kernel_)));
    }
}

Renderings PreparedTransform::view() const {
    return Renderings{source_,  plane_,      std::span(axis_.data(), axisUsed_),
                      general_, renderings_, area_,
                      strips_,  fast_,       parallelFrom_};
}

std::int64_t PreparedTransform::work() const {
    if (empty_) return 0;
    if (wholePixels_) {
        return static_cast<std::int64_t>(area_.x1 - area_.x0) * (area_.y1 - area_.y0);
    }
    std::int64_t work = 0;
    for (const Rendering& g : renderings_) {
        work += static_cast<std::int64_t>(g.box.x1 - g.box.x0) * (g.box.y1 - g.box.y0);
    }
    return work;
}

void PreparedTransform::prepareMemory(BandMemory& memory) const {
    if (!empty_ && !wholePixels_) prepareBandMemory(view(), memory);
}

void PreparedTransform::drawRows(std::int32_t y0, std::int32_t y1, BandMemory& memory,
                                 bool ontoClear, ImageWorld& destination) const {
    if (empty_) return;
    if (wholePixels_) {
        drawWholePixelRows(source_, dx_, dy_, area_, mode_, weight_, y0, y1, ontoClear,
                           destination);
    } else {
        drawBlockRows(view(), mode_, weight_, y0, y1, memory, destination);
    }
}

ErrorCode PreparedTransform::draw(const RowHook& rowHook, ImageWorld& destination) const {
    if (empty_) return NoError;
    if (wholePixels_) {
        return drawWholePixels(source_, dx_, dy_, area_, mode_, weight_, rowHook, parallelFrom_,
                               destination);
    }
    return drawRenderings(view(), mode_, weight_, rowHook, destination);
}

std::size_t PreparedTransform::bytes() const {
    std::size_t n = 0;
    for (const AxisRenderer& r : axis_) n += r.bytes();
    return n;
}

}  // namespace refhost::detail
