/*
 * Splits a frame range into equal chunks and writes the Slurm array script that renders one chunk
 * per task. chunkCount and chunkFrames work on positions in the range, not on frame numbers, so
 * ranges with gaps split evenly too. arrayScript uses both, quoting words by two different rules:
 * directiveWord for the #SBATCH lines, shellWord for what bash runs.
 */
#include "batch_script.h"

#include <algorithm>
#include <sstream>

#include "errors.h"

namespace cli::cluster {
namespace {

// "#SBATCH" lines split words at blanks and group them in double quotes,
// with no escapes: a word with a blank is quoted, one with a quote refused.
std::string directiveWord(const std::string& word) {
    if (word.find_first_of("\"\n") != std::string::npos) {
        throw UsageError("sbatch option " + shellWord(word) +
                         ": a #SBATCH line cannot hold a double quote or a line break");
    }
    if (word.find_first_of(" \t") != std::string::npos) return "\"" + word + "\"";
    return word;
}

}  // namespace

// Rounds up, so a short last chunk gets its own task: 10 frames in chunks of 4 make (10 + 3) / 4 =
// 3 tasks. chunk must be at least 1.
std::int64_t chunkCount(const FrameRange& frames, std::int64_t chunk) {
    return (frames.count() + chunk - 1) / chunk;
}

// task counts from 0 and must be below chunkCount, or there is no frame to return. With 10 frames
// in chunks of 4, task 2 covers positions 8 to 9, cut short by the min.
FrameRange chunkFrames(const FrameRange& frames, std::int64_t chunk, std::int64_t task) {
    const std::int64_t from = task * chunk;
    const std::int64_t to = std::min(frames.count(), from + chunk) - 1;  // positions
    if (frames.consecutive()) return {frames.at(from), frames.at(to)};
    // Runs of one step, as few as the frames allow.
    FrameRange part;
    for (std::int64_t position = from; position <= to; ++position) {
        const std::int64_t frame = frames.at(position);
        if (!part.spans.empty()) {
            FrameRange::Span& span = part.spans.back();
            // A span of one frame has no step yet, so the next frame sets it. Frames 1, 3, 5, 10
            // give 1 to 5 by step 2, then 10 alone: 10 - 5 is not 2, so a new span starts.
            if (span.first == span.last) {
                span.step = frame - span.first;
                span.last = frame;
                continue;
            }
            if (frame - span.last == span.step) {
                span.last = frame;
                continue;
            }
        }
        part.spans.push_back({frame, frame, 1});
    }
    part.first = part.spans.front().first;
    part.last = part.spans.back().last;
    // A single run of step 1 needs no spans: first and last describe it fully.
    if (part.spans.size() == 1 && part.spans.front().step == 1) part.spans.clear();
    return part;
}

std::string shellWord(std::string_view text) {
    // An empty word is not plain, since it would vanish from the command line; it comes out as ''.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added, and the quoting reopened: it's becomes 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

std::string slurmFileName(std::string_view name) {
    std::string escaped;
    for (const char c : name) {
        escaped += c;
        // Slurm expands % sequences in log file names; a doubled one stands for the character
        // itself.
        if (c == '%') escaped += '%';
    }
    return escaped;
}

std::string arrayScript(const ArrayJob& job) {
    const std::int64_t tasks = chunkCount(job.frames, job.chunk);
    std::ostringstream script;
    script << "#!/bin/bash\n"
           << "# Renders frames " << formatFrameRange(job.frames) << " into "
           << job.outputDescription << ",\n"
           << "# " << job.chunk << (job.chunk == 1 ? " frame" : " frames")
           << " a task of this array job. Written by quiltra submit; edit it and\n"
           << "# submit it again with sbatch as you like: each task leaves the frames whose\n"
           << "# files exist, so a second run renders only what is missing.\n"
           << "#SBATCH --job-name=" << directiveWord(job.name) << "\n"
           << "#SBATCH --array=0-" << tasks - 1 << "\n"
           << "#SBATCH --cpus-per-task=" << job.cpusPerTask << "\n"
           << "#SBATCH --output=" << directiveWord(job.logPattern) << "\n";
    // sbatch stops reading directives at the first command, so every #SBATCH line has to come
    // before the shell code below.
    if (!job.partition.empty()) {
        script << "#SBATCH --partition=" << directiveWord(job.partition) << "\n";
    }
    if (!job.time.empty()) script << "#SBATCH --time=" << directiveWord(job.time) << "\n";
    if (!job.sbatchOptions.empty()) {
        script << "#SBATCH";
        for (const auto& option : job.sbatchOptions) script << " " << directiveWord(option);
        script << "\n";
    }
    script << "\n";
    if (job.frames.consecutive()) {
        // The task works out its own frames. For frames 1-10 in chunks of 4, task 2 gets first = 1
        // + 2 * 4 = 9 and last = 12, which is cut to 10.
        script << "first=$((" << job.frames.first << " + SLURM_ARRAY_TASK_ID * " << job.chunk
               << "))\n"
               << "last=$((first + " << job.chunk - 1 << "))\n"
               << "if ((last > " << job.frames.last << ")); then last=" << job.frames.last
               << "; fi\n"
               << "frames=\"$first-$last\"\n";
    } else {
        // Frames with gaps or steps: each task's own list.
        script << "chunks=(";
        // Element k belongs to task k, which matches the array ids because both start at 0.
        for (std::int64_t task = 0; task < tasks; ++task) {
            script << (task == 0 ? "" : " ")
                   << formatFrameRange(chunkFrames(job.frames, job.chunk, task));
        }
        script << ")\n"
               << "frames=${chunks[SLURM_ARRAY_TASK_ID]}\n";
    }
    // exec replaces the shell with the renderer, so the renderer's exit status becomes the task's.
    script << "echo \"chunk $SLURM_ARRAY_TASK_ID: frames $frames on $(hostname)\"\n"
           << "exec " << shellWord(job.quiltra) << " render";
    for (const auto& argument : job.renderArguments) {
        // Options start a line of their own; a value stays beside its option.
        script << (argument.starts_with("--") ? " \\\n    " : " ") << shellWord(argument);
    }
    // $frames and the CPU count are expanded when the task runs, so they are written in double
    // quotes and don't go through shellWord. One job is used if Slurm sets no CPU count.
    script << " \\\n    --frames \"$frames\" --skip-existing"
           << " --jobs \"${SLURM_CPUS_PER_TASK:-1}\"\n";
    return script.str();
}

}  // namespace cli::cluster
