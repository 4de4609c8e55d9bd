/*
 * Counts bytes out and back in under one mutex.
 */
#include "frame_budget.h"

namespace preview {

FrameBudget::Share::~Share() {
    // A moved-from share has no budget and gives nothing back.
    if (budget_ == nullptr) return;
    std::lock_guard lock(budget_->mutex_);
    budget_->used_ -= bytes_;
}

std::optional<FrameBudget::Share> FrameBudget::take(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Subtracting cannot wrap; used_ + bytes could.
    if (bytes > total_ - used_) return std::nullopt;
    used_ += bytes;
    return Share(*this, bytes);
}

std::uint64_t FrameBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

}  // namespace preview
