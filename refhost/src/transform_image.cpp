// transformImage: chooses the path each drawing takes.
//
// Every matrix becomes a rendering; for N of them the renderings are
// averaged (motion blur) and the result composited. Three paths draw:
//   - whole pixels (transform_whole_pixel.cpp): one rendering at scale 1
//     moved by whole pixels composites source pixels directly;
//   - separable (transform_axis.cpp): an axis-aligned scale and translate,
//     all the module sends, with weights and coverage per row and column;
//   - general (transform_general.cpp): any other matrix, inverted once and
//     sampled per pixel.
// The separable and general renderings are summed block by block
// (transform_blocks.cpp) through memory the command's transforms share
// (transform_scratch.cpp).
//
// With the fast paths off, every pixel is computed by its plain
// definition; the fast paths perform the same operations in the same order
// and must give the same bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "composite.h"
#include "refhost/error.h"
#include "refhost/services.h"
#include "transform_blocks.h"
#include "transform_scratch.h"
#include "transform_whole_pixel.h"

namespace refhost {
namespace {

using detail::Box;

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

ErrorCode transformImage(const ImageWorld& sourceGiven, std::span<const Matrix3> matrices,
                         const CompositeMode& mode, const ImageRect* destinationRect,
                         ImageWorld& destination, const TransformOptions& options) {
    if (!isAddressable(sourceGiven) || !isAddressable(destination)) {
        return HostErrorInvalidArgument;
    }
    if (matrices.empty()) return HostErrorInvalidArgument;
    if (!detail::isKnownTransferMode(mode.transferMode)) return HostErrorUnknownTransferMode;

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
        if (!detail::sameMatrix(matrices[i], matrices[0])) distinct = matrices.size();
    }
    const std::span<const Matrix3> used = matrices.first(distinct);
    const float weight = (mode.opacity / 255.0f) / static_cast<float>(used.size());
    const auto kernel =
        options.quality == Quality::Draft ? detail::Kernel::Nearest : detail::Kernel::Smooth;
    const bool fast = options.allowFastPaths;

    try {
        // A source that is also (part of) the destination is read from a
        // copy, so that rows drawn never change what later rows read.
        std::vector<Pixel> copied;
        const ImageWorld source =
            overlaps(sourceGiven, destination) ? copyOf(sourceGiven, copied) : sourceGiven;

        detail::ScratchLease lease(options.scratch);
        TransformScratch::State& scratch = lease.state();
        std::vector<detail::GeneralRenderer>& general = scratch.general;
        std::vector<detail::Rendering>& renderings = scratch.renderings;
        std::vector<detail::Placement>& placed = scratch.placed;
        general.clear();
        renderings.clear();
        placed.clear();
        std::size_t axisUsed = 0;
        // The boxes first: the strips are laid over their union.
        Box area{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (const Matrix3& m : used) {
            Matrix3 forward{}, inverse{};
            detail::AxisMap axis{};
            bool isAxis = false;
            if (options.sourceToDestination) {
                forward = m;
                // A well-scaled axis-aligned matrix inverts: only a general
                // drawing needs its inverse.
                isAxis = detail::asAxisAligned(forward, axis);
                if (!(isAxis && wellScaled(forward)) && !detail::invert(forward, inverse)) {
                    continue;  // degenerate: draws nothing
                }
            } else {
                inverse = m;
                if (!detail::invert(inverse, forward)) continue;
                isAxis = detail::asAxisAligned(forward, axis);
            }
            Box box;
            if (!detail::mappedBox(forward, source.width, source.height, box)) continue;
            box = intersect(box, clip);
            if (box.empty()) continue;
            if (isAxis && used.size() == 1 && fast && axis.sx == 1.0 && axis.sy == 1.0 &&
                axis.tx == std::floor(axis.tx) && axis.ty == std::floor(axis.ty)) {
                return detail::drawWholePixels(
                    source, static_cast<std::int32_t>(axis.tx), static_cast<std::int32_t>(axis.ty),
                    box, mode, weight, options.rowHook, options.parallelFrom, destination);
            }
            // The pixels covered whole: inside every edge of an axis-aligned
            // drawing; any of a general one may be cut by a slanting edge.
            Box inner{};
            if (isAxis) {
                inner = intersect(
                    box, wholePixelsWithin(axis.tx, axis.ty, axis.tx + axis.sx * source.width,
                                           axis.ty + axis.sy * source.height));
            }
            placed.push_back(detail::Placement{box, inner, isAxis, axis, inverse});
            area = Box{std::min(area.x0, box.x0), std::min(area.y0, box.y0),
                       std::max(area.x1, box.x1), std::max(area.y1, box.y1)};
        }
        if (placed.empty()) return NoError;

        const std::int32_t strips = detail::stripsOf(area, fast);
        for (const detail::Placement& p : placed) {
            if (p.axis) {
                if (scratch.axis.size() <= axisUsed) scratch.axis.emplace_back();
                detail::AxisRenderer& r = scratch.axis[axisUsed];
                r.prepare(p.map, p.box, source.width, source.height, kernel, fast, strips);
                renderings.push_back(detail::Rendering{true, axisUsed++, p.box, p.inner});
            } else {
                general.emplace_back(source, p.inverse, p.box, kernel);
                renderings.push_back(detail::Rendering{false, general.size() - 1, p.box, p.inner});
            }
        }
        detail::PremulPlane* plane = nullptr;
        if (fast && axisUsed > 0) plane = &detail::planeFor(scratch, source, lease.shared());

        const detail::Renderings drawing{
            source,  plane,      std::span(scratch.axis.data(), axisUsed),
            general, renderings, area,
            strips,  fast,       options.parallelFrom};
        return drawRenderings(drawing, mode, weight, options.rowHook, destination);
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
}

}  // namespace refhost
