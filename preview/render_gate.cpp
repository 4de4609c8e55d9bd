/*
 * Hands a single render slot to one request at a time and turns away requests that a later one
 * from their page has replaced. wait() blocks on one condition variable until the slot frees, a
 * higher number arrives or the gate stops; the Turn it returns frees the slot when destroyed. The
 * mutex guards the page table and the busy flag, while the atomics let a running render poll
 * cancelled() without locking.
 */
#include "render_gate.h"

namespace preview {

RenderGate::Turn::~Turn() {
    // A moved-from turn has no gate, so only the final holder frees the slot.
    if (gate_ == nullptr) return;
    {
        std::lock_guard lock(gate_->mutex_);
        gate_->busy_ = false;
    }
    // Wakes every waiter: a single wake could go to an overtaken request, which leaves without
    // passing it on.
    gate_->changed_.notify_all();
}

void RenderGate::Turn::renderStarts() {
    if (gate_ == nullptr) return;
    gate_->slotTaken_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool RenderGate::Turn::stopped() const {
    return gate_ != nullptr && gate_->stopped_.load(std::memory_order_relaxed);
}

bool RenderGate::Turn::cancelled() const {
    if (gate_ == nullptr) return false;
    if (stopped()) return true;
    if (!gate_->slotOvertaken_.load(std::memory_order_relaxed)) return false;
    const std::chrono::steady_clock::duration taken(gate_->slotTaken_.load());
    // With a grace of 250 ms, an overtaken render goes on at 249 ms and is cancelled at 250.
    return std::chrono::steady_clock::now().time_since_epoch() - taken >= gate_->grace_;
}

void RenderGate::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_.store(true);
    }
    changed_.notify_all();
}

std::optional<RenderGate::Turn> RenderGate::wait(const std::string& page, std::uint64_t number) {
    std::unique_lock lock(mutex_);
    Page& state = pages_[page];
    state.lastHeard = ++clock_;
    forgetOldPages();  // never this page: it was heard of last
    // After number 7, both 7 and 6 are refused and 8 is accepted; newest starts at 0, so number 0
    // never gets a turn.
    if (stopped_.load() || number <= state.newest) return std::nullopt;
    state.newest = number;
    if (busy_ && slotPage_ == page) slotOvertaken_.store(true);
    // An older request of this page that is waiting sees the new number and leaves.
    changed_.notify_all();

    ++state.waiting;
    ++waiting_;
    changed_.wait(lock, [&] { return !busy_ || state.newest != number || stopped_.load(); });
    --state.waiting;
    --waiting_;
    if (state.newest != number || stopped_.load()) return std::nullopt;
    busy_ = true;
    slotPage_ = page;
    // Clears the mark left by the previous render, which would otherwise cancel this one once its
    // grace ran out.
    slotOvertaken_.store(false);
    slotTaken_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    return Turn(*this);
}

std::size_t RenderGate::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

bool RenderGate::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void RenderGate::forgetOldPages() {
    while (pages_.size() > MaxPages) {
        auto oldest = pages_.end();
        for (auto it = pages_.begin(); it != pages_.end(); ++it) {
            if (it->second.waiting == 0 &&
                (oldest == pages_.end() || it->second.lastHeard < oldest->second.lastHeard)) {
                oldest = it;
            }
        }
        if (oldest == pages_.end()) return;
        // The page's newest number goes too, so its next request is accepted at any number above
        // 0.
        pages_.erase(oldest);
    }
}

}  // namespace preview
