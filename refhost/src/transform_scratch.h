// The working memory a command's transforms share: premultiplied source
// planes kept from one transform to the next, the separable renderers with
// their rows and weights, and the accumulator.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "refhost/services.h"
#include "transform_axis.h"
#include "transform_blocks.h"
#include "transform_general.h"
#include "transform_prepared.h"
#include "transform_source_plane.h"

namespace refhost {

// Planes a scratch keeps, and the memory they may hold together.
inline constexpr std::size_t KeptPlanes = 4;
inline constexpr std::size_t KeptPlaneBytes = std::size_t{256} << 20;

struct TransformScratch::State {
    std::atomic<bool> busy{false};
    std::uint32_t pass = 0;
    std::array<detail::PremulPlane, KeptPlanes> planes;
    // A transform's drawing, kept with its memory so that a tile allocates nothing.
    detail::PreparedTransform prepared;
};

namespace detail {

// Holds the scratch of the options for one transform, or memory of its own
// when there is none or another thread has it.
class ScratchLease {
  public:
    explicit ScratchLease(TransformScratch* shared);
    ~ScratchLease();
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    TransformScratch::State& state() { return shared_ != nullptr ? *shared_ : *own_; }
    bool shared() const { return shared_ != nullptr; }

  private:
    TransformScratch::State* shared_ = nullptr;
    std::optional<TransformScratch::State> own_;
};

// The plane for src: the one that holds it, else the least recently used,
// after giving back what the others hold beyond the budget. kept tells
// whether later transforms may see it (the scratch is the command's).
// inUseFrom, when not 0, is the first pass of a drawing that asks for the
// planes of several sources before it reads any: the planes begun since are
// never given back, whatever they hold beyond the budget.
PremulPlane& planeFor(TransformScratch::State& scratch, const ImageWorld& src, bool kept,
                      std::uint32_t inUseFrom = 0);

}  // namespace detail
}  // namespace refhost
