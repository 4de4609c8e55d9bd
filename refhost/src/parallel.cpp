/*
 * Caps how many threads TBB may use while a ParallelLimit object lives; a count of zero or less
 * leaves TBB's own limit alone.
 */
#include "refhost/parallel.h"

#include <tbb/global_control.h>

#include <optional>

namespace refhost {

struct ParallelLimit::Impl {
    std::optional<tbb::global_control> control;
};

ParallelLimit::ParallelLimit(int threads) : impl_(std::make_unique<Impl>()) {
    if (threads > 0) {
        impl_->control.emplace(tbb::global_control::max_allowed_parallelism,
                               static_cast<std::size_t>(threads));
    }
}

ParallelLimit::~ParallelLimit() = default;

}  // namespace refhost
