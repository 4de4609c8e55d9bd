#include "filter_plan.h"

#include <algorithm>
#include <cmath>

#include "row_kernels.h"

namespace refhost::detail {

FilterPlan buildFilterPlan(std::int32_t outStart, std::int32_t outEnd, double scale, double offset,
                           std::int32_t sourceLength, Kernel kernel, bool coverage) {
    FilterPlan plan;
    buildFilterPlan(plan, outStart, outEnd, scale, offset, sourceLength, kernel, coverage);
    return plan;
}

// Cloned for the processor's rounding instructions: floor is otherwise a
// library call, twice per row and column of every tile drawn.
REFHOST_WIDE_CLONES
void buildFilterPlan(FilterPlan& plan, std::int32_t outStart, std::int32_t outEnd, double scale,
                     double offset, std::int32_t sourceLength, Kernel kernel, bool coverage) {
    plan.outStart = outStart;
    plan.maxCount = 0;
    const std::int32_t n = std::max(0, outEnd - outStart);
    // Written by index: this runs for every row and column of every tile.
    plan.first.resize(static_cast<std::size_t>(n));
    plan.count.resize(static_cast<std::size_t>(n));
    plan.weightOffset.resize(static_cast<std::size_t>(n));
    plan.weights.resize(2 * static_cast<std::size_t>(n));
    std::size_t used = 0;  // weights written
    const std::int32_t last = sourceLength - 1;
    const double sourceEnd = offset + scale * sourceLength;
    std::vector<double> taps;

    for (std::int32_t o = outStart; o < outEnd; ++o) {
        const double centre = (o + 0.5 - offset) / scale;
        double cover = 1.0;
        if (coverage) {
            cover = std::max(0.0, std::min<double>(o + 1, sourceEnd) - std::max<double>(o, offset));
            cover = std::min(cover, 1.0);
        }
        // One or two taps (nearest, or bilinear when enlarging) go straight
        // into the plan: the common case, built once per row and column of
        // every tile drawn.
        double pair[2] = {1.0, 0.0};
        std::int32_t lo = 0, pairCount = 0;
        if (kernel == Kernel::Nearest) {
            lo = std::clamp(static_cast<std::int32_t>(std::floor(centre)), 0, last);
            pairCount = 1;
        } else if (scale >= 1.0) {
            const double u = centre - 0.5;
            const double j0 = std::floor(u);
            const double f = u - j0;
            const auto a = std::clamp(static_cast<std::int32_t>(j0), 0, last);
            const auto b = std::clamp(static_cast<std::int32_t>(j0) + 1, 0, last);
            lo = a;
            if (a == b) {
                pairCount = 1;
            } else {
                pair[0] = 1.0 - f;
                pair[1] = f;
                pairCount = 2;
            }
        }
        if (pairCount > 0) {
            const double sum = pairCount == 1 ? pair[0] : pair[0] + pair[1];
            const auto i = static_cast<std::size_t>(o - outStart);
            plan.first[i] = lo;
            plan.count[i] = pairCount;
            plan.weightOffset[i] = static_cast<std::uint32_t>(used);
            for (std::int32_t k = 0; k < pairCount; ++k) {
                // Dividing by a sum of exactly 1 changes nothing; skipping it
                // spares the slowest step of the loop.
                const double w = sum == 1.0 ? pair[k] : pair[k] / sum;
                plan.weights[used++] = static_cast<float>(w * cover);
            }
            plan.maxCount = std::max(plan.maxCount, pairCount);
            continue;
        }
        // A tent whose support widens with the reduction.
        const double radius = 1.0 / scale;
        const auto jLo = static_cast<std::int32_t>(std::floor(centre - radius));
        const auto jHi = static_cast<std::int32_t>(std::ceil(centre + radius));
        lo = std::clamp(jLo, 0, last);
        const std::int32_t hi = std::clamp(jHi, 0, last);
        taps.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
        for (std::int32_t j = jLo; j <= jHi; ++j) {
            const double w = 1.0 - std::abs(j + 0.5 - centre) * scale;
            if (w > 0.0) taps[static_cast<std::size_t>(std::clamp(j, lo, hi) - lo)] += w;
        }
        double sum = 0.0;
        for (double w : taps) sum += w;
        const auto i = static_cast<std::size_t>(o - outStart);
        plan.first[i] = lo;
        plan.count[i] = static_cast<std::int32_t>(taps.size());
        plan.weightOffset[i] = static_cast<std::uint32_t>(used);
        if (plan.weights.size() < used + taps.size()) plan.weights.resize(used + taps.size());
        for (double w : taps) plan.weights[used++] = static_cast<float>(w / sum * cover);
        plan.maxCount = std::max(plan.maxCount, static_cast<std::int32_t>(taps.size()));
    }
    plan.weights.resize(used);
}

}  // namespace refhost::detail
