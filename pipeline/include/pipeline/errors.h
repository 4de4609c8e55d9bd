// Error kinds of the renderer and the exit codes they map to.
#pragma once

#include <stdexcept>
#include <string>

namespace pipeline {

enum ExitCode : int {
    ExitSuccess = 0,
    ExitFailure = 1,       // a failed render or an unreadable input
    ExitUsage = 2,         // a bad command line or project file
    ExitInterrupted = 130  // stopped by an interrupt; main exits with interruptExitCode()
};

// The command line or the project file asks for something we cannot do.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An input file cannot be read, an output cannot be written, or a render failed.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace pipeline
