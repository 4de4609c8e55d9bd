// Interrupts that come before the render starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "run_quiltra.h"

namespace cli {
namespace {

// Whether the process has a handler of its own for the signal (SigCgt).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// The handler is the first thing main sets up: a signal that comes while
// the command line is still being read (here, a project file that arrives
// through a pipe) ends the run as an interrupt, with the shell's code for
// the signal, not by the signal itself.
TEST(EarlyInterrupt, ASignalWhileTheCommandLineIsReadIsAnInterrupt) {
    pipeline::test::ScratchDir dir, logs;
    const std::string project = dir.file("project.json");
    ASSERT_EQ(::mkfifo(project.c_str(), 0644), 0);
    pipeline::test::writeBytes(dir.file("in.png"), "");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        test::Child child(QUILTRA_EXE, {"render", "--project", project}, logs);
        ASSERT_TRUE(child.started());
        // Waits until the handler is in place: main has begun, and is about
        // to block on opening the pipe, or has.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!catches(child.pid(), SIGTERM) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(catches(child.pid(), SIGTERM));
        child.signal(signal);
        // Lets the reading go on, to a render that is never started (a
        // process the signal ended has no reader left to wait for).
        const std::string text = R"({"input": "in.png", "output": "out.png"})";
        for (int tries = 0; tries < 1000; ++tries) {
            const int fd = ::open(project.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
                break;
            }
            if (child.exited()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const test::RunResult run = child.wait();
        EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
        EXPECT_EQ(run.err, "quiltra: interrupted\n");
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
}  // namespace cli
