// The sbatch script of a render spread over a Slurm array job: task K
// renders the K-th chunk of frames. The script stands alone (absolute paths
// only, every setting in #SBATCH lines), so that it can be read, edited and
// submitted again by hand.
#pragma once

#include <pipeline/settings/value_text.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

struct ArrayJob {
    std::string name;                          // the job's name in the queue
    std::string quiltra;                       // absolute path of the renderer
    std::vector<std::string> renderArguments;  // after "render", paths absolute
    std::string outputDescription;             // for the script's comment
    pipeline::FrameRange frames;
    std::int64_t chunk = 1;  // frames a task renders
    unsigned cpusPerTask = 1;
    std::string partition;                   // empty: the cluster's default
    std::string time;                        // empty: the partition's default
    std::vector<std::string> sbatchOptions;  // given after "--", in order
    std::string logPattern;                  // absolute, with Slurm's %A (job) and %a (task)
};

// The job that encodes the frames of an array job into a movie, once every
// task has ended well: submitted with --dependency=afterok on the array.
struct EncodeJob {
    std::string name;
    std::string quiltra;
    std::vector<std::string> encodeArguments;  // after "encode", paths absolute
    std::string outputDescription;
    std::string arrayScript;  // the job it follows, for the script's comment
    unsigned cpusPerTask = 1;
    std::string partition;
    std::string time;
    std::vector<std::string> sbatchOptions;
    std::string logPattern;  // absolute, with Slurm's %j (job)
};

// How many tasks the frames make, and the frames of one of them.
std::int64_t chunkCount(const pipeline::FrameRange& frames, std::int64_t chunk);
pipeline::FrameRange chunkFrames(const pipeline::FrameRange& frames, std::int64_t chunk,
                                 std::int64_t task);

// The script's text. Throws UsageError for an sbatch option that a
// #SBATCH line cannot hold (a line break or a NUL in it), or a log folder
// with a backslash.
std::string arrayScript(const ArrayJob& job);

// The encoding job's script. Throws UsageError as arrayScript does.
std::string encodeScript(const EncodeJob& job);

// A word of an "#SBATCH" line, written as sbatch reads it back. sbatch
// 22.05 reads these lines its own way: words end at blanks outside quotes
// (even after a backslash); '\' takes the next character as it is, inside
// quotes too; '"' and '\'' both quote up to the same quote; an unquoted
// '#' ends the line; a line break ends it whatever the quotes; and the
// letters "hetjob" or "packjob" in any case separate a heterogeneous job's
// parts. So a word that needs it is put in double quotes with a backslash
// before '\\', '"' and the second letter of each of those names. Throws
// UsageError for a line break or a NUL, which no line can carry.
std::string directiveWord(std::string_view word);

// A word for bash: as it is when it holds nothing special, else in single quotes.
std::string shellWord(std::string_view text);

// A file name for an #SBATCH --output line, where '%' starts a Slurm
// pattern. Throws UsageError for a name with a backslash, which turns the
// patterns off.
std::string slurmFileName(std::string_view name);

}  // namespace cluster
