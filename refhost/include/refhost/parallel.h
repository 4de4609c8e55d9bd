// The threads the host's image services share.
//
// Large transforms draw their rows in bands on one task scheduler for the
// whole process, so that frames rendered at once and the bands within
// them share the machine's cores instead of each starting threads.
#pragma once

#include <memory>

namespace refhost {

// While it lives, the host's image services use at most `threads` threads
// at once across the process, the calling threads included; 0 sets no
// limit (every core). Limits nest: the lowest one alive holds.
class ParallelLimit {
  public:
    explicit ParallelLimit(int threads);
    ~ParallelLimit();
    ParallelLimit(const ParallelLimit&) = delete;
    ParallelLimit& operator=(const ParallelLimit&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refhost
