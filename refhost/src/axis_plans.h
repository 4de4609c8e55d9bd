// The weights of a frame drawing's separable renderers, shared: the tiles
// of one column of the grid map onto the same output columns alike, those
// of one row onto the same rows, so a frame of 81 blurred tiles needs the
// weights of 9 columns and 9 rows of tiles, not of 81 each. Fewer to build,
// and fewer for each core to fetch while it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "transform_axis.h"

namespace refhost::detail {

class AxisPlans {
  public:
    // The weights for key, built by the next build(); the same object for
    // equal keys until clear().
    const AxisColumns& columns(const AxisPlanKey& key);
    const AxisRows& rows(const AxisPlanKey& key);

    // Builds every set looked up since the last build, on every core.
    void build();

    // Forgets them all, keeping their memory for the next.
    void clear();
    std::size_t size() const { return columnsUsed_ + rowsUsed_; }
    // About the memory the live sets hold.
    std::size_t bytes() const { return bytes_; }

  private:
    struct Hash {
        std::size_t operator()(const AxisPlanKey& k) const;
    };
    template <class Plan>
    struct Kept {
        AxisPlanKey key;
        Plan plan;
    };
    template <class Plan>
    static Kept<Plan>& find(const AxisPlanKey& key,
                            std::unordered_map<AxisPlanKey, Kept<Plan>*, Hash>& index,
                            std::vector<std::unique_ptr<Kept<Plan>>>& kept, std::size_t& used);

    std::unordered_map<AxisPlanKey, Kept<AxisColumns>*, Hash> columnsIndex_;
    std::unordered_map<AxisPlanKey, Kept<AxisRows>*, Hash> rowsIndex_;
    // The first used_ are live, those from built_ on still to be built.
    std::vector<std::unique_ptr<Kept<AxisColumns>>> columns_;
    std::vector<std::unique_ptr<Kept<AxisRows>>> rows_;
    std::size_t columnsUsed_ = 0, rowsUsed_ = 0, columnsBuilt_ = 0, rowsBuilt_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace refhost::detail
