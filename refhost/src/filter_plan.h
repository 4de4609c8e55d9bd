// Separable resampling weights, computed once per row or column of an
// operation so the per-pixel loops only multiply and add.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace refhost::detail {

enum class Kernel { Nearest, Smooth };

// For each output index o in [outStart, outEnd): the contiguous source taps
// [first[i], first[i] + count[i]) with their weights. Output pixel o covers
// [o, o + 1); its centre maps to source coordinate (o + 0.5 - offset) / scale.
struct FilterPlan {
    std::int32_t outStart = 0;
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> count;
    // 32 bits: a plan holds about two weights for each output and source pixel.
    std::vector<std::uint32_t> weightOffset;
    std::vector<float> weights;
    std::int32_t maxCount = 0;

    std::int32_t size() const { return static_cast<std::int32_t>(first.size()); }
};

// Smooth is bilinear when enlarging and a tent whose support widens with the
// reduction when shrinking, so large reductions average. Taps are clamped
// to the source (edge pixels repeat). With coverage set, each output's
// weights are scaled by the part of [o, o + 1) that the source's image
// [offset, offset + scale * sourceLength) covers.
FilterPlan buildFilterPlan(std::int32_t outStart, std::int32_t outEnd, double scale, double offset,
                           std::int32_t sourceLength, Kernel kernel, bool coverage);

// The same into an existing plan, reusing its memory.
void buildFilterPlan(FilterPlan& plan, std::int32_t outStart, std::int32_t outEnd, double scale,
                     double offset, std::int32_t sourceLength, Kernel kernel, bool coverage);

}  // namespace refhost::detail
