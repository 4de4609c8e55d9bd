// The bands of a drawing shared out to the threads: each drawn once, after
// its hook, the hooks asked in order on the calling thread and not far
// ahead of the drawing, and none drawn past a hook that stops it.
#include "transform_bands.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "refhost/parallel.h"

namespace refhost {
namespace {

class Recording final : public detail::BandDrawer {
  public:
    Recording(std::int32_t bands, std::int32_t stopAt)
        : stopAt_(stopAt),
          caller_(std::this_thread::get_id()),
          hooked_(static_cast<std::size_t>(bands)),
          drawn_(static_cast<std::size_t>(bands)) {}

    ErrorCode hook(std::int32_t band) override {
        if (std::this_thread::get_id() != caller_) fault("a hook asked off the calling thread");
        if (band != hooks_) fault("hook " + std::to_string(band) + " out of order");
        ++hooks_;
        mostAhead_ = std::max(mostAhead_, band - drawnCount_.load());
        if (band == stopAt_) return 7;
        hooked_[static_cast<std::size_t>(band)].store(true);
        return NoError;
    }

    void draw(std::int32_t first, std::int32_t end, bool) override {
        for (std::int32_t b = first; b < end; ++b) {
            if (!hooked_[static_cast<std::size_t>(b)].load()) {
                fault("band " + std::to_string(b) + " drawn before its hook");
            }
            // Some work, unevenly spread, so that threads overtake each other.
            volatile std::uint64_t spin = 0;
            for (std::int32_t i = 0; i < 2000 * (1 + b % 7); ++i) spin = spin + i;
            drawn_[static_cast<std::size_t>(b)].fetch_add(1);
            drawnCount_.fetch_add(1);
        }
    }

    void fault(const std::string& what) {
        const std::lock_guard lock(mutex_);
        faults.push_back(what);
    }

    std::int32_t drawnTimes(std::int32_t b) const {
        return drawn_[static_cast<std::size_t>(b)].load();
    }
    std::int32_t mostAhead() const { return mostAhead_; }
    std::vector<std::string> faults;

  private:
    const std::int32_t stopAt_;
    const std::thread::id caller_;
    std::int32_t hooks_ = 0, mostAhead_ = 0;
    std::vector<std::atomic<bool>> hooked_;
    std::vector<std::atomic<std::int32_t>> drawn_;
    std::atomic<std::int32_t> drawnCount_{0};
    std::mutex mutex_;
};

TEST(RunBands, EachBandIsDrawnOnceAfterItsHookAndNonePastAStop) {
    struct Case {
        std::int32_t bands, stopAt;  // stopAt -1: no stop
        int threads;
        bool parallel;
    };
    const Case cases[] = {
        {1, -1, 4, true},   {135, -1, 2, true}, {135, -1, 8, true},  {135, -1, 15, true},
        {135, 0, 8, true},  {135, 40, 8, true}, {135, 134, 4, true}, {3, -1, 15, true},
        {135, 40, 1, true}, {60, 10, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bands) + " bands, stop at " + std::to_string(c.stopAt) +
                     ", " + std::to_string(c.threads) + " threads");
        const ParallelLimit limit(c.threads);
        for (int round = 0; round < 5; ++round) {
            Recording r(c.bands, c.stopAt);
            const ErrorCode code = detail::runBands(c.bands, c.parallel, r);
            EXPECT_EQ(code, c.stopAt < 0 ? NoError : 7);
            EXPECT_EQ(r.faults, std::vector<std::string>{});
            const std::int32_t drawnUpTo = c.stopAt < 0 ? c.bands : c.stopAt;
            for (std::int32_t b = 0; b < c.bands; ++b) {
                ASSERT_EQ(r.drawnTimes(b), b < drawnUpTo ? 1 : 0) << "band " << b;
            }
            // A window of a few bands a thread, and the bands the others
            // have claimed: a progress bar fed by the hooks follows the drawing.
            EXPECT_LE(r.mostAhead(), std::max(8, 4 * c.threads) + c.threads);
        }
    }
}

// The calling thread may be held up (the system runs something else) just
// as the others claim the last bands, before their hooks are asked: those
// bands are drawn all the same. Cheap bands, little more than the window,
// and more threads than cores make that moment come often.
TEST(RunBands, BandsClaimedBeforeTheirHookAreDrawnAtTheEnd) {
    class Counting final : public detail::BandDrawer {
      public:
        explicit Counting(std::int32_t bands) : drawn_(static_cast<std::size_t>(bands)) {}
        ErrorCode hook(std::int32_t) override { return NoError; }
        void draw(std::int32_t first, std::int32_t end, bool) override {
            for (std::int32_t b = first; b < end; ++b) drawn_[static_cast<std::size_t>(b)]++;
        }
        std::int32_t undrawn() const {
            std::int32_t missing = 0;
            for (const auto& d : drawn_) missing += d.load() != 1;
            return missing;
        }

      private:
        std::vector<std::atomic<std::int32_t>> drawn_;
    };
    const int threads = 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const ParallelLimit limit(threads);
    tbb::task_arena arena(threads);
    const std::int32_t bands = std::max(8, 4 * threads) + threads + 3;
    arena.execute([&] {
        for (int round = 0; round < 2000; ++round) {
            Counting drawer(bands);
            ASSERT_EQ(detail::runBands(bands, true, drawer), NoError);
            ASSERT_EQ(drawer.undrawn(), 0) << "round " << round;
        }
    });
}

// A hook that throws (a client's progress callback may) leaves with its
// exception once the other threads have let go, none left waiting.
TEST(RunBands, AHookThatThrowsLeavesNoThreadWaiting) {
    class Throwing final : public detail::BandDrawer {
      public:
        ErrorCode hook(std::int32_t band) override {
            if (band == 40) throw std::runtime_error("progress failed");
            return NoError;
        }
        void draw(std::int32_t, std::int32_t, bool) override {}
    };
    const ParallelLimit limit(8);
    Throwing drawer;
    EXPECT_THROW(detail::runBands(135, true, drawer), std::runtime_error);
}

}  // namespace
}  // namespace refhost
