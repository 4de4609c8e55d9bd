/*
 * Lends a transform its working memory and picks the plane its source is premultiplied into. A
 * ScratchLease claims the shared state through its busy flag for as long as it lives, or sets up a
 * state of its own. planeFor numbers each request with pass and stamps it on the chosen plane, so
 * that lastPass orders the planes by age.
 */
#include "transform_scratch.h"

namespace refhost {

TransformScratch::TransformScratch() : state_(std::make_unique<State>()) {}
TransformScratch::~TransformScratch() = default;

std::size_t TransformScratch::bytesHeld() const {
    std::size_t n = 0;
    for (const detail::PremulPlane& p : state_->planes) n += p.bytes();
    n += state_->prepared.bytes();
    return n;
}

namespace detail {

ScratchLease::ScratchLease(TransformScratch* shared) {
    // The exchange does not wait; its acquire pairs with the destructor's release, so this thread
    // sees what the last holder wrote.
    if (shared != nullptr && !shared->state().busy.exchange(true, std::memory_order_acquire)) {
        shared_ = &shared->state();
    } else {
        own_.emplace();
    }
}

ScratchLease::~ScratchLease() {
    if (shared_ != nullptr) shared_->busy.store(false, std::memory_order_release);
}

PremulPlane& planeFor(TransformScratch::State& scratch, const ImageWorld& src, bool kept,
                      std::uint32_t inUseFrom) {
    if (++scratch.pass == 0) {
        // Numbers are about to repeat: forget every row's last check.
        for (PremulPlane& p : scratch.planes) p.release();
        // Zero is skipped because PremulPlane::begin fills checked_ with it for rows not checked
        // yet.
        scratch.pass = 1;
    }
    PremulPlane* chosen = nullptr;
    for (PremulPlane& p : scratch.planes) {
        if (p.holds(src)) chosen = &p;
    }
    if (chosen == nullptr) {
        chosen = &scratch.planes[0];
        for (PremulPlane& p : scratch.planes) {
            if (p.lastPass < chosen->lastPass) chosen = &p;
        }
        auto inUse = [&](const PremulPlane& p) {
            return inUseFrom != 0 && p.lastPass >= inUseFrom;
        };
        // Sixteen bytes of floats and four of kept source a pixel: 1920 x 1080 needs 41,472,000.
        const std::size_t need = 20 * static_cast<std::size_t>(src.width) * src.height;
        // Planes that must stay are counted first, so the loop below shares out only what they
        // leave.
        std::size_t held = need;
        for (const PremulPlane& p : scratch.planes) {
            if (&p != chosen && inUse(p)) held += p.bytes();
        }
        for (PremulPlane& p : scratch.planes) {
            if (&p == chosen || inUse(p)) continue;
            if (held + p.bytes() > KeptPlaneBytes) {
                p.release();
            } else {
                held += p.bytes();
            }
        }
    }
    chosen->begin(src, scratch.pass, kept);
    chosen->lastPass = scratch.pass;
    return *chosen;
}

}  // namespace detail
}  // namespace refhost
