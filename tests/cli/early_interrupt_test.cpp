// Interrupts that come before the render starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
// through a pipe) ends the run with 130, not with the default 143 or 2.
TEST(EarlyInterrupt, ASignalWhileTheCommandLineIsReadExitsWith130) {
    pipeline::test::ScratchDir dir, logs;
    const std::string project = dir.file("project.json");
    ASSERT_EQ(::mkfifo(project.c_str(), 0644), 0);
    pipeline::test::writeBytes(dir.file("in.png"), "");
    for (const int signal : {SIGTERM, SIGINT}) {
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
        // Lets the reading go on, to a render that is never started.
        std::ofstream(project) << R"({"input": "in.png", "output": "out.png"})";
        const test::RunResult run = child.wait();
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_EQ(run.err, "quiltra: interrupted\n");
        EXPECT_EQ(dir.listing(), std::vector<std::string>{"in.png"});
    }
}

}  // namespace
}  // namespace cli
