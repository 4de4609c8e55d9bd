/*
 * Turns SIGINT and SIGTERM into one process-wide flag that ordinary code reads later, so no
 * cleanup runs inside a signal handler.
 */
#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

void installInterruptHandler() {
    // Zeroed flags leave SA_RESTART off, so a blocking system call may return with EINTR.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return interrupted.load(std::memory_order_relaxed); }

}  // namespace cli
