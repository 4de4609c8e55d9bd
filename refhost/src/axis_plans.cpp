/*
 * Hands out filter weights in two passes. columns() and rows() only reserve an entry for a new key
 * and return a reference to its plan, and build() later fills the entries reserved since it last
 * ran. Entries sit behind unique_ptr, so those references stay valid while the vectors grow.
 * Nothing here locks, so lookups, build() and clear() must not overlap.
 */
#include "axis_plans.h"

#include <tbb/parallel_for.h>

#include <bit>

namespace refhost::detail {

std::size_t AxisPlans::Hash::operator()(const AxisPlanKey& k) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ull + (h >> 29); };
    mix(static_cast<std::uint32_t>(k.outStart));
    mix(static_cast<std::uint32_t>(k.outEnd));
    mix(std::bit_cast<std::uint64_t>(k.scale));
    mix(std::bit_cast<std::uint64_t>(k.offset));
    mix(static_cast<std::uint32_t>(k.sourceLength));
    // Two flags in separate bits: Nearest with uniformRuns mixes in 3, another kernel without it
    // 0.
    mix((k.kernel == Kernel::Nearest ? 2u : 0u) | (k.uniformRuns ? 1u : 0u));
    return static_cast<std::size_t>(h);
}

template <class Plan>
AxisPlans::Kept<Plan>& AxisPlans::find(const AxisPlanKey& key,
                                       std::unordered_map<AxisPlanKey, Kept<Plan>*, Hash>& index,
                                       std::vector<std::unique_ptr<Kept<Plan>>>& kept,
                                       std::size_t& used) {
    if (const auto it = index.find(key); it != index.end()) return *it->second;
    // The entry first: an index never names one that running out of memory
    // left unmade.
    if (kept.size() == used) kept.push_back(std::make_unique<Kept<Plan>>());
    // After clear() this may be an old entry whose plan still has another key's weights until
    // build() runs.
    Kept<Plan>* entry = kept[used].get();
    entry->key = key;
    index.emplace(key, entry);
    // Counted last: if emplace throws, the slot stays free for the next lookup.
    ++used;
    return *entry;
}

const AxisColumns& AxisPlans::columns(const AxisPlanKey& key) {
    return find(key, columnsIndex_, columns_, columnsUsed_).plan;
}

const AxisRows& AxisPlans::rows(const AxisPlanKey& key) {
    return find(key, rowsIndex_, rows_, rowsUsed_).plan;
}

void AxisPlans::build() {
    const std::size_t columns = columnsUsed_ - columnsBuilt_, rows = rowsUsed_ - rowsBuilt_;
    // A few stay on this thread: a tile drawn alone mostly finds its own.
    auto one = [&](std::size_t i) {
        // One index range covers both kinds: with 3 new columns and 2 new rows, i = 3 is the first
        // new row.
        if (i < columns) {
            Kept<AxisColumns>& k = *columns_[columnsBuilt_ + i];
            buildAxisColumns(k.plan, k.key);
        } else {
            Kept<AxisRows>& k = *rows_[rowsBuilt_ + i - columns];
            buildAxisRows(k.plan, k.key);
        }
    };
    constexpr std::size_t ParallelFrom = 4;
    if (columns + rows >= ParallelFrom) {
        tbb::parallel_for(std::size_t{0}, columns + rows, one);
    } else {
        for (std::size_t i = 0; i < columns + rows; ++i) one(i);
    }
    // Three 4-byte fields per output position plus 4-byte weights: 10 positions with 20 weights
    // count as 200 bytes.
    auto bytesOf = [](const FilterPlan& p) { return 12 * p.first.size() + 4 * p.weights.size(); };
    for (std::size_t i = columnsBuilt_; i < columnsUsed_; ++i) {
        bytes_ += bytesOf(columns_[i]->plan.plan) + 8 * columns_[i]->plan.spans.size();
    }
    for (std::size_t i = rowsBuilt_; i < rowsUsed_; ++i) bytes_ += bytesOf(rows_[i]->plan.plan);
    columnsBuilt_ = columnsUsed_;
    rowsBuilt_ = rowsUsed_;
}

void AxisPlans::clear() {
    columnsIndex_.clear();
    rowsIndex_.clear();
    columnsUsed_ = rowsUsed_ = columnsBuilt_ = rowsBuilt_ = 0;
    bytes_ = 0;
}

}  // namespace refhost::detail
