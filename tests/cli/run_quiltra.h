// Runs the built quiltra executable as a child process, as a user would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

// POSIX leaves it to the program to declare this. Handing it to posix_spawn gives the child the
// environment of the test, so variables set there before the start reach it.
extern char** environ;

namespace cli::test {

// exitCode keeps its -1 when no process was started or when the child had already been collected;
// out and err are then empty.
struct RunResult {
    int exitCode = -1;  // the exit status, or -signal when killed by one
    std::string out;
    std::string err;
};

// Owns one process and its two log files. A positive pid_ means a child not yet collected; wait()
// resets it to -1, after which signal() does nothing, exited() is true and a second wait() returns
// at once. Copying is ruled out because two owners would kill and collect the same process.
class Child {
  public:
    Child(const std::string& exe, const std::vector<std::string>& args,
          const pipeline::test::ScratchDir& logs) {
        // The counter is shared by the whole test process and moves on with each name, so several
        // children can log into one folder. The first child gets .stdout-0 and .stderr-1.
        outFile_ = logs.file(".stdout-" + std::to_string(counter()));
        errFile_ = logs.file(".stderr-" + std::to_string(counter()));
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of all, which must stay unchanged until the spawn.
        // The null at the end is how posix_spawn finds the end of the list.
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With /dev/null as input a child that reads sees the end at once and does not wait for a
        // terminal. Output goes to files and not pipes, so a child cannot stall on a full pipe and
        // its text can be read while it runs.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Collects the killed child, so no zombie is left behind, and removes its log files.
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // What the child has written to standard error so far.
    std::string errorsSoFar() const { return pipeline::test::readBytes(errFile_); }
    // What the child has written to standard output so far.
    std::string outputSoFar() const { return pipeline::test::readBytes(outFile_); }
    // True once the child has ended; wait() still collects it.
    bool exited() const {
        if (pid_ <= 0) return true;
        // With WNOHANG, waitid also returns 0 when nothing has ended. The zeroed si_pid then stays
        // 0, and that is what tells the two apart.
        siginfo_t info{};
        return ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }

    // Waits for the exit; a child still running after the timeout is killed.
    RunResult wait(std::chrono::seconds timeout = std::chrono::seconds(120)) {
        RunResult result;
        if (pid_ <= 0) return result;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        // A result of 0 means still running. Past the deadline the child is killed, but the loop
        // goes on until it has been collected, so a timeout ends with exitCode -9.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Once collected, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        result.out = pipeline::test::readBytes(outFile_);
        result.err = pipeline::test::readBytes(errFile_);
        std::filesystem::remove(outFile_);
        std::filesystem::remove(errFile_);
        return result;
    }

  private:
    static int counter() {
        static int next = 0;
        return next++;
    }
    pid_t pid_ = -1;
    std::string outFile_;
    std::string errFile_;
};

inline RunResult runQuiltra(const std::string& exe, const std::vector<std::string>& args,
                            const pipeline::test::ScratchDir& logs) {
    Child child(exe, args, logs);
    return child.wait();
}

}  // namespace cli::test
