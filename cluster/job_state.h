// What Slurm says of an array job's tasks once they are over, and which
// lines of their logs tell why one failed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

struct TaskState {
    std::string state;  // COMPLETED, FAILED, CANCELLED, TIMEOUT, NODE_FAIL, ...
    int exitCode = 0;
    int signal = 0;  // that ended the task's script, 0 for none
    std::string reason;
};

// Reads `scontrol --oneliner show job ID`: a line per task (or per range of
// tasks that never started) of "Key=Value" words. Tasks by their index.
std::map<std::int64_t, TaskState> parseTaskStates(std::string_view scontrolOutput);

// The state of a job that is no array (the first record of the same output).
std::optional<TaskState> parseJobState(std::string_view scontrolOutput);

// "FAILED, exit code 1", "CANCELLED, signal 9", "TIMEOUT".
std::string describe(const TaskState& task);

// The last lines of a task's log worth showing, at most `atMost`: all but
// blank lines, the chunk's heading and the progress lines of frames written.
std::vector<std::string> telling(std::string_view log, std::size_t atMost);

}  // namespace cluster
