#include "pipeline/interrupt.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "pipeline/errors.h"

namespace pipeline {
namespace {

std::atomic<int> interrupts{0};
std::atomic<int> firstSignal{0};
std::atomic<bool> released{false};
std::atomic<bool> installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");
// sem_post is async-signal-safe; std::counting_semaphore is not promised to be.
sem_t wake;

extern "C" void onInterrupt(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // The kernel sends SIGPIPE to a writer of a pipe nobody reads, as from
    // the process itself: that write fails with EPIPE instead, so that a
    // closed standard error never ends a render. One sent by another
    // process ends it as Ctrl-C does.
    if (signal == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
        info->si_pid == getpid()) {
        errno = savedErrno;
        return;
    }
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    interrupts.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wake);
    errno = savedErrno;
}

}  // namespace

void installInterruptHandler() {
    if (installed.exchange(true)) return;
    sem_init(&wake, 0, 0);
    struct sigaction action = {};
    action.sa_sigaction = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Writes to a terminal or a pipe resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    // Every signal that would end the process: a closed terminal too.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

int interruptExitCode() {
    const int signal = firstSignal.load(std::memory_order_relaxed);
    return signal == 0 ? ExitInterrupted : 128 + signal;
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
