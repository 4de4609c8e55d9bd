#include "transform_bands.h"

#include <tbb/global_control.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace refhost::detail {
namespace {

// The bands shared out as the threads come for them. Only the calling
// thread asks the hook, and it keeps the bands whose hook has been asked
// a window ahead of those drawn, so that no thread waits at a barrier
// between groups of bands (a slow band held every core there) and the
// hook is still asked close to when its band is drawn. Each band is drawn
// by whichever thread claims it, with the operations it has on any thread.
class SharedBands {
  public:
    SharedBands(std::int32_t bands, std::int32_t window, BandDrawer& drawer)
        : bands_(bands), window_(window), drawer_(drawer) {}

    // The calling thread: asks hooks ahead and draws bands itself.
    ErrorCode lead() {
        for (;;) {
            askAhead();
            const std::int32_t b = next_.fetch_add(1);
            if (b >= bands_) {
                // The others may have claimed bands past those asked while
                // this thread was away: theirs are asked too, or they
                // would be let go with them undrawn.
                while (!stopped(asked_.load())) askOne();
                break;
            }
            while (!stopped(asked_.load()) && b >= count(asked_.load())) askOne();
            if (b < count(asked_.load())) draw(b);
        }
        stop();
        return stop_;
    }

    // Any other thread: draws the bands it claims once their hook is asked.
    void help() {
        for (;;) {
            const std::int32_t b = next_.fetch_add(1);
            if (b >= bands_) return;
            for (std::int32_t a = asked_.load(), spins = 0; b >= count(a); a = asked_.load()) {
                if (stopped(a)) return;
                // The hook is usually a moment away: a sleep and a wake-up
                // would cost more than a cheap band.
                if (++spins < 2000) {
                    std::this_thread::yield();
                } else {
                    asked_.wait(a);
                }
            }
            draw(b);
        }
    }

  private:
    // asked_ holds the bands asked, and Stopped once no more will be: one
    // word, so that a thread waiting on it sees either change.
    static constexpr std::int32_t Stopped = 1 << 30;
    static std::int32_t count(std::int32_t a) { return a & (Stopped - 1); }
    static bool stopped(std::int32_t a) { return (a & Stopped) != 0; }

    void draw(std::int32_t b) {
        drawer_.draw(b, b + 1, true);
        drawn_.fetch_add(1);
    }

    void askAhead() {
        for (std::int32_t a = asked_.load(); !stopped(a) && count(a) < drawn_.load() + window_;
             a = asked_.load()) {
            askOne();
        }
    }

    // Only the calling thread changes the count.
    void askOne() {
        const std::int32_t b = count(asked_.load());
        if (b >= bands_) {
            stop();
            return;
        }
        if (const ErrorCode e = drawer_.hook(b)) {
            stop_ = e;
            stop();
            return;
        }
        asked_.store(b + 1 == bands_ ? (b + 1) | Stopped : b + 1);
        asked_.notify_all();
    }

  public:
    // No band past those asked is drawn: the waiting threads are let go.
    void stop() {
        asked_.fetch_or(Stopped);
        asked_.notify_all();
    }

  private:
    const std::int32_t bands_, window_;
    BandDrawer& drawer_;
    ErrorCode stop_ = NoError;
    std::atomic<std::int32_t> next_{0}, asked_{0}, drawn_{0};
};

}  // namespace

std::int32_t bandThreads() {
    // The arena does not shrink under a process-wide limit: ask both.
    const auto limit =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    return std::min<std::int32_t>(tbb::this_task_arena::max_concurrency(),
                                  static_cast<std::int32_t>(limit));
}

ErrorCode runBands(std::int32_t bands, bool parallel, BandDrawer& drawer) {
    const std::int32_t threads = !parallel || bands <= 1 ? 1 : bandThreads();
    if (threads <= 1) {
        for (std::int32_t b = 0; b < bands; ++b) {
            if (const ErrorCode e = drawer.hook(b)) return e;
            drawer.draw(b, b + 1, b == 0);
        }
        return NoError;
    }
    SharedBands shared(bands, std::max(8, 4 * threads), drawer);
    tbb::task_group helpers;
    for (int t = 1; t < std::min(threads, bands); ++t) helpers.run([&] { shared.help(); });
    ErrorCode code = NoError;
    try {
        code = shared.lead();
    } catch (...) {
        // A hook or a band that throws lets the others go before it leaves.
        shared.stop();
        helpers.wait();
        throw;
    }
    helpers.wait();
    return code;
}

}  // namespace refhost::detail
