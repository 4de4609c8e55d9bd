// Ctrl-C, SIGTERM, SIGHUP and a SIGPIPE sent by another process. The first raises a flag that the
// render polls through the module's abort check, so it stops cleanly; a second one asks to stop at
// once, without waiting for frames in flight. The handler only touches a
// lock-free counter and a semaphore; what to do about each interrupt is left
// to a thread waiting in waitForInterrupt.
#pragma once

namespace pipeline {

void installInterruptHandler();
bool interruptRequested();
// What a run stopped by an interrupt exits with, as a shell reports a
// process the signal ended: 128 + the first signal's number (130 for Ctrl-C).
int interruptExitCode();

// Blocks until an interrupt arrives (or one that arrived earlier is still
// unseen) and returns how many there have been; returns 0 once
// releaseInterruptWaiter was called. Returns 0 at once when no handler is
// installed.
int waitForInterrupt();
// Wakes a thread in waitForInterrupt for good, e.g. when the render is over.
void releaseInterruptWaiter();

}  // namespace pipeline
