#include "pipeline/interrupt.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace pipeline {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> released{false};
std::atomic<bool> installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");
// sem_post is async-signal-safe; std::counting_semaphore is not promised to be.
sem_t wake;

extern "C" void onInterrupt(int) {
    const int savedErrno = errno;
    interrupts.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wake);
    errno = savedErrno;
}

}  // namespace

void installInterruptHandler() {
    if (installed.exchange(true)) return;
    sem_init(&wake, 0, 0);
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Writes to a terminal or a pipe resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return interrupts.load(std::memory_order_relaxed) > 0; }

int waitForInterrupt() {
    if (!installed.load() || released.load()) return 0;
    while (sem_wait(&wake) != 0 && errno == EINTR) {
    }
    if (released.load()) return 0;
    return interrupts.load(std::memory_order_relaxed);
}

void releaseInterruptWaiter() {
    if (!installed.load()) return;
    released.store(true);
    sem_post(&wake);
}

}  // namespace pipeline
