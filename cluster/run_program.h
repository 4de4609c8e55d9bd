// Runs another program (Slurm's commands) and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace cluster {

struct ProgramResult {
    int exitCode = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs args[0], found on PATH, with the other arguments, standard input
// from /dev/null and this process's environment, and waits for it. Throws
// RunError naming the program when it cannot be started.
ProgramResult runProgram(const std::vector<std::string>& args);

// The first line of a program's complaint, for a message of ours.
std::string firstLine(const std::string& text);

}  // namespace cluster
