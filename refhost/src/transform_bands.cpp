#include "transform_bands.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace refhost::detail {

ErrorCode runBands(std::int32_t bands, bool parallel, BandDrawer& drawer) {
    // The arena does not shrink under a process-wide limit: ask both.
    const auto threads = [&] {
        if (!parallel || bands <= 1) return 1;
        const auto limit =
            tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
        return std::min<int>(tbb::this_task_arena::max_concurrency(), static_cast<int>(limit));
    };
    if (threads() <= 1) {
        for (std::int32_t b = 0; b < bands; ++b) {
            if (const ErrorCode e = drawer.hook(b)) return e;
            drawer.draw(b, b + 1, b == 0);
        }
        return NoError;
    }
    // The hook is the module's to call, on its own thread: it is asked for
    // a group of bands at a time, before the group is drawn in parallel.
    const std::int32_t group = std::max(8, 4 * threads());
    for (std::int32_t g = 0; g < bands; g += group) {
        std::int32_t end = std::min(g + group, bands);
        ErrorCode stop = NoError;
        for (std::int32_t b = g; b < end; ++b) {
            if ((stop = drawer.hook(b)) != NoError) {
                end = b;
                break;
            }
        }
        tbb::parallel_for(tbb::blocked_range<std::int32_t>(g, end),
                          [&](const tbb::blocked_range<std::int32_t>& r) {
                              drawer.draw(r.begin(), r.end(), true);
                          });
        if (stop != NoError) return stop;
    }
    return NoError;
}

}  // namespace refhost::detail
