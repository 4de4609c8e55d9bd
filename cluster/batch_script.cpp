#include "batch_script.h"

#include <pipeline/errors.h>

#include <algorithm>
#include <sstream>

namespace cluster {

using pipeline::formatFrameRange;
using pipeline::FrameRange;
using pipeline::UsageError;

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

// The settings every job of ours has, in the order sbatch reads them; the
// options given after "--" last, so that they win.
void writeDirectives(std::ostream& script, const std::string& name, unsigned cpusPerTask,
                     const std::string& logPattern, const std::string& partition,
                     const std::string& time, const std::vector<std::string>& sbatchOptions) {
    script << "#SBATCH --job-name=" << directiveWord(name) << "\n"
           << "#SBATCH --cpus-per-task=" << cpusPerTask << "\n"
           << "#SBATCH --output=" << directiveWord(logPattern) << "\n";
    if (!partition.empty()) script << "#SBATCH --partition=" << directiveWord(partition) << "\n";
    if (!time.empty()) script << "#SBATCH --time=" << directiveWord(time) << "\n";
    if (!sbatchOptions.empty()) {
        script << "#SBATCH";
        for (const auto& option : sbatchOptions) script << " " << directiveWord(option);
        script << "\n";
    }
    script << "\n";
}

// "exec QUILTRA COMMAND WORDS..." with every option on a line of its own.
void writeCommand(std::ostream& script, const std::string& quiltra, const char* command,
                  const std::vector<std::string>& arguments) {
    script << "exec " << shellWord(quiltra) << " " << command;
    for (const auto& argument : arguments) {
        script << (argument.starts_with("--") ? " \\\n    " : " ") << shellWord(argument);
    }
}

}  // namespace

std::int64_t chunkCount(const FrameRange& frames, std::int64_t chunk) {
    return (frames.count() + chunk - 1) / chunk;
}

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
    if (part.spans.size() == 1 && part.spans.front().step == 1) part.spans.clear();
    return part;
}

std::string shellWord(std::string_view text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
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
           << "#SBATCH --array=0-" << tasks - 1 << "\n";
    writeDirectives(script, job.name, job.cpusPerTask, job.logPattern, job.partition, job.time,
                    job.sbatchOptions);
    if (job.frames.consecutive()) {
        script << "first=$((" << job.frames.first << " + SLURM_ARRAY_TASK_ID * " << job.chunk
               << "))\n"
               << "last=$((first + " << job.chunk - 1 << "))\n"
               << "if ((last > " << job.frames.last << ")); then last=" << job.frames.last
               << "; fi\n"
               << "frames=\"$first-$last\"\n";
    } else {
        // Frames with gaps or steps: each task's own list.
        script << "chunks=(";
        for (std::int64_t task = 0; task < tasks; ++task) {
            script << (task == 0 ? "" : " ")
                   << formatFrameRange(chunkFrames(job.frames, job.chunk, task));
        }
        script << ")\n"
               << "frames=${chunks[SLURM_ARRAY_TASK_ID]}\n";
    }
    script << "echo \"chunk $SLURM_ARRAY_TASK_ID: frames $frames on $(hostname)\"\n";
    writeCommand(script, job.quiltra, "render", job.renderArguments);
    script << " \\\n    --frames \"$frames\" --skip-existing"
           << " --jobs \"${SLURM_CPUS_PER_TASK:-1}\"\n";
    return script.str();
}

std::string encodeScript(const EncodeJob& job) {
    std::ostringstream script;
    script << "#!/bin/bash\n"
           << "# Encodes the frames that the array job of " << job.arrayScript << "\n"
           << "# renders into " << job.outputDescription << ", once all its tasks have ended\n"
           << "# well. Written by quiltra submit, which submits it with\n"
           << "# sbatch --dependency=afterok:JOB --kill-on-invalid-dep=yes (JOB: the array\n"
           << "# job's id); submit it so by hand after submitting that script again.\n";
    writeDirectives(script, job.name, job.cpusPerTask, job.logPattern, job.partition, job.time,
                    job.sbatchOptions);
    writeCommand(script, job.quiltra, "encode", job.encodeArguments);
    script << "\n";
    return script.str();
}

}  // namespace cluster
