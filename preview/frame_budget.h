// The memory that frames on their way to the page may take, across all
// clients together.
//
// A frame is held from its render until its last byte is sent; a client
// that asks for frames and never reads them would otherwise keep each one.
// A render takes its share before it starts and gives it back when the
// answer is gone, sent or not; one that does not fit is refused at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace preview {

class FrameBudget {
  public:
    explicit FrameBudget(std::uint64_t bytes) : total_(bytes) {}

    // Bytes taken from the budget until destroyed.
    class Share {
      public:
        Share(FrameBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
        Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        Share& operator=(Share&&) = delete;
        ~Share();

      private:
        FrameBudget* budget_;
        std::uint64_t bytes_;
    };

    // A share of `bytes`, or none when the frames already held leave too little.
    std::optional<Share> take(std::uint64_t bytes);
    std::uint64_t used() const;
    std::uint64_t total() const { return total_; }

  private:
    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::uint64_t used_ = 0;
};

}  // namespace preview
