/*
 * Starts a program, gathers its standard output and standard error as text and returns them with
 * its exit code. runProgram gives the child one pipe for each, closes its own write ends, reads
 * until both pipes end and only then waits for the child. Waiting first could hang, since a child
 * facing a full pipe never exits.
 */
#include "run_program.h"

#include <fcntl.h>
#include <pipeline/errors.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace cluster {

using pipeline::RunError;

namespace {

// Both ends closed on every path.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        // Close-on-exec keeps these descriptors out of the program; the copies that dup2 makes as
        // 1 and 2 lack the flag and stay open there.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw RunError(std::string("cannot make a pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeEnd(int end) {
        if (ends[end] >= 0) ::close(ends[end]);
        // Marked as closed, so that the destructor does not close a number that may belong to
        // another file by then.
        ends[end] = -1;
    }
};

// Reads both pipes to their ends, whichever the program writes first, so
// that neither fills up while we wait on the other.
void readBoth(Pipe& out, Pipe& err, ProgramResult& result) {
    std::array<pollfd, 2> fds{pollfd{out.ends[0], POLLIN, 0}, pollfd{err.ends[0], POLLIN, 0}};
    std::array<std::string*, 2> texts{&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN: a pipe whose writer is gone may report POLLHUP
            // alone, and read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores negative descriptors, so this pipe drops out while the other is
                // still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& args) {
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.ends[1], 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, hence strerror(spawned) and not errno. args must hold
    // at least the program's name.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw RunError(args[0] + ": cannot run it: " + std::strerror(spawned) +
                       (spawned == ENOENT ? " (is Slurm's client installed and on PATH?)" : ""));
    }
    // While we hold a write end ourselves, read never sees the end of the pipe and readBoth would
    // not return.
    out.closeEnd(1);
    err.closeEnd(1);

    ProgramResult result;
    readBoth(out, err, result);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by signal 9 gives 137, as in a shell.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string firstLine(const std::string& text) {
    // Text of only blanks and line breaks gives "", which waitForJob takes for an empty queue.
    const auto start = text.find_first_not_of(" \n");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace cluster
