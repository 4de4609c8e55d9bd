// The allocations the calling thread has made through operator new.
#pragma once

#include <cstddef>

namespace refhost::test {
extern thread_local std::size_t allocations;
}  // namespace refhost::test
