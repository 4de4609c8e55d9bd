// The threads that take part in the host's parallel work, counted as the
// task scheduler lets them in and out of an arena: a benchmark states how
// many threads it ran on, and the tests hold a thread limit to it.
#pragma once

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>

namespace bench {

class ThreadCensus final : public tbb::task_scheduler_observer {
  public:
    // Of the calling thread's arena; or of `arena`, which counts its
    // workers from their first entry.
    ThreadCensus() { observe(true); }
    explicit ThreadCensus(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
        observe(true);
    }
    ~ThreadCensus() override { observe(false); }
    ThreadCensus(const ThreadCensus&) = delete;
    ThreadCensus& operator=(const ThreadCensus&) = delete;

    // The thread that waits for the work takes part in it, and is not
    // counted among the workers.
    void on_scheduler_entry(bool worker) override {
        if (!worker) return;
        std::lock_guard lock(mutex_);
        workers_.insert(std::this_thread::get_id());
        mostWorking_ = std::max(mostWorking_, ++working_);
    }
    void on_scheduler_exit(bool worker) override {
        if (!worker) return;
        std::lock_guard lock(mutex_);
        --working_;
    }

    // The most threads at work at once, the waiting thread included.
    std::ptrdiff_t mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return 1 + mostWorking_;
    }
    // Every worker thread that joined.
    std::set<std::thread::id> workers() const {
        std::lock_guard lock(mutex_);
        return workers_;
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> workers_;
    std::ptrdiff_t working_ = 0;
    std::ptrdiff_t mostWorking_ = 0;
};

}  // namespace bench
