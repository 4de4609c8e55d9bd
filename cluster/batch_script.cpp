/*
 * Builds, as plain text, the bash scripts handed to sbatch: one for an array job that renders
 * frames in chunks, one for the job that encodes them. Both put a header comment first, then the
 * #SBATCH lines, then the commands, since sbatch stops looking for directives at the first
 * command. Words are escaped for whoever reads them: directiveWord for sbatch, shellWord for bash,
 * slurmFileName for Slurm's log patterns. The chunk arithmetic also serves the report on a
 * finished job, so task K must mean the same frames in both.
 */
#include "batch_script.h"

#include <pipeline/errors.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace cluster {

using pipeline::formatFrameRange;
using pipeline::FrameRange;
using pipeline::UsageError;

namespace {

// The letters sbatch takes, in any case, for the separator of a
// heterogeneous job's parts: "hetjob" (and the older "packjob").
constexpr std::string_view SeparatorWords[] = {"hetjob", "packjob"};

// The cast matters: std::isspace is undefined for a negative value, which a byte above 127 has
// where char is signed.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Where a separator's letters begin in the text, in any case; npos if nowhere.
std::size_t separatorAt(std::string_view text) {
    // Both words are tried at each position, so the earliest match wins whichever word it is:
    // "my-HetJob" gives 3.
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (const std::string_view word : SeparatorWords) {
            // Too little text is left for this word; the check also keeps text[i + k] in bounds.
            if (text.size() - i < word.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < word.size() && same; ++k) {
                same = std::tolower(static_cast<unsigned char>(text[i + k])) == word[k];
            }
            if (same) return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string directiveWord(std::string_view word) {
    // The length 2 is spelled out because the literal holds a NUL, where a string_view made from
    // the pointer alone would end.
    if (word.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
        throw UsageError("sbatch option " + pipeline::quoted(word) +
                         ": a #SBATCH line cannot hold a line break or a NUL");
    }
    // An empty word is not plain: unquoted, it would vanish from the line.
    const bool plain =
        !word.empty() && separatorAt(word) == std::string_view::npos &&
        std::none_of(word.begin(), word.end(), [](char c) {
            return blank(c) || std::string_view("\\\"'#").find(c) != std::string_view::npos;
        });
    if (plain) return std::string(word);
    // In double quotes, where blanks, '#' and '\'' are plain characters; a
    // backslash before '\\' and '"', and inside each separator's letters,
    // which sbatch would otherwise find in the raw line.
    std::string quoted = "\"";
    // next is where the coming separator begins, and the letter after it gets the backslash: for
    // "hetjob" next is 0, and at i = 1 the text becomes "h\etjob". sbatch drops the backslash when
    // it reads the word, but the raw line no longer holds the letters in a row.
    std::size_t next = separatorAt(word);
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' || word[i] == '"' ||
            (next != std::string_view::npos && i == next + 1)) {
            quoted += '\\';
        }
        quoted += word[i];
        if (next != std::string_view::npos && i == next + 1) {
            // The search goes on from the letter just escaped, so a second separator in the same
            // word is broken up too. Its result counts from i, hence the sum.
            const std::size_t after = separatorAt(word.substr(i));
            next = after == std::string_view::npos ? after : i + after;
        }
    }
    return quoted + "\"";
}

namespace {

// The settings every job of ours has, in the order sbatch reads them; the
// options given after "--" last, so that they win.
void writeDirectives(std::ostream& script, const std::string& name, unsigned cpusPerTask,
                     const std::string& logPattern, const std::string& partition,
                     const std::string& time, const std::vector<std::string>& sbatchOptions) {
    script << "#SBATCH --job-name=" << directiveWord(name) << "\n"
           << "#SBATCH --cpus-per-task=" << cpusPerTask << "\n"
           << "#SBATCH --output=" << directiveWord(logPattern) << "\n";
    // Left out when empty, so that the default holds; directiveWord would turn the empty text into
    // "" and ask for a partition without a name.
    if (!partition.empty()) script << "#SBATCH --partition=" << directiveWord(partition) << "\n";
    if (!time.empty()) script << "#SBATCH --time=" << directiveWord(time) << "\n";
    if (!sbatchOptions.empty()) {
        script << "#SBATCH";
        // Each option is quoted by itself, so a blank inside one stays part of it while the blank
        // between two still separates them.
        for (const auto& option : sbatchOptions) script << " " << directiveWord(option);
        script << "\n";
    }
    script << "\n";
}

// "exec QUILTRA COMMAND WORDS..." with every option on a line of its own.
void writeCommand(std::ostream& script, const std::string& quiltra, const char* command,
                  const std::vector<std::string>& arguments) {
    // exec puts the program in the shell's place, so its exit status becomes the job's. No line
    // break is written at the end, which lets arrayScript add options of its own.
    script << "exec " << shellWord(quiltra) << " " << command;
    for (const auto& argument : arguments) {
        script << (argument.starts_with("--") ? " \\\n    " : " ") << shellWord(argument);
    }
}

}  // namespace

std::int64_t chunkCount(const FrameRange& frames, std::int64_t chunk) {
    // Division rounded up, so that a short last chunk counts: 10 frames by 4 give 13 / 4 = 3.
    // chunk must be at least 1.
    return (frames.count() + chunk - 1) / chunk;
}

FrameRange chunkFrames(const FrameRange& frames, std::int64_t chunk, std::int64_t task) {
    // task must lie between 0 and chunkCount - 1; past that no position is left, and the spans
    // read at the end would be empty. With 10 frames in chunks of 4, task 2 has from = 8 and to =
    // min(10, 12) - 1 = 9.
    const std::int64_t from = task * chunk;
    const std::int64_t to = std::min(frames.count(), from + chunk) - 1;  // positions
    if (frames.consecutive()) return {frames.at(from), frames.at(to)};
    // Runs of one step, as few as the frames allow.
    FrameRange part;
    for (std::int64_t position = from; position <= to; ++position) {
        const std::int64_t frame = frames.at(position);
        if (!part.spans.empty()) {
            FrameRange::Span& span = part.spans.back();
            // A span of one frame has no step yet, so the next frame sets it, whatever the
            // distance. Frames 1, 3, 5, 6 give a span from 1 to 5 with step 2; 6 is only 1 away
            // from 5 and opens a span of its own.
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
    // A single run without gaps is fully told by first and last, so it needs no spans.
    if (part.spans.size() == 1 && part.spans.front().step == 1) part.spans.clear();
    return part;
}

std::string shellWord(std::string_view text) {
    // Lists what may stay bare, not what is special, so a character missing here is merely quoted
    // without need. The empty word is quoted as well, or bash would drop it.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-_./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(text);
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so they are closed, an escaped quote is
            // added and they are opened again: it's becomes 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

std::string slurmFileName(std::string_view name) {
    // Slurm takes a backslash anywhere in the name as "no patterns here".
    if (name.find('\\') != std::string_view::npos) {
        throw UsageError("log folder " + pipeline::quoted(name) +
                         ": Slurm reads a log file name that holds a backslash without its "
                         "patterns (%A, %a, %j), so the tasks' logs would overwrite each other");
    }
    std::string escaped;
    // Slurm reads %% as a plain '%', so "50%" becomes "50%%". Patterns that are meant to work must
    // be appended after this call.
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
           << pipeline::printable(job.outputDescription) << ",\n"
           << "# " << job.chunk << (job.chunk == 1 ? " frame" : " frames")
           << " a task of this array job. Written by quiltra submit; edit it and\n"
           << "# submit it again with sbatch as you like: each task leaves the frames whose\n"
           << "# files exist, so a second run renders only what is missing.\n"
           << "#SBATCH --array=0-" << tasks - 1 << "\n";
    writeDirectives(script, job.name, job.cpusPerTask, job.logPattern, job.partition, job.time,
                    job.sbatchOptions);
    if (job.frames.consecutive()) {
        // Each task works out its range from its index. For frames 101 to 125 by 10, task 2 gets
        // first=121 and last=130, which the if cuts to 125. This must agree with chunkFrames, by
        // which reportChunks judges the task.
        script << "first=$((" << job.frames.first << " + SLURM_ARRAY_TASK_ID * " << job.chunk
               << "))\n"
               << "last=$((first + " << job.chunk - 1 << "))\n"
               << "if ((last > " << job.frames.last << ")); then last=" << job.frames.last
               << "; fi\n"
               << "frames=\"$first-$last\"\n";
    } else {
        // Frames with gaps or steps: each task's own list.
        script << "chunks=(";
        // bash counts array elements from 0, as --array does here, so element K is the list of
        // task K.
        for (std::int64_t task = 0; task < tasks; ++task) {
            script << (task == 0 ? "" : " ")
                   << formatFrameRange(chunkFrames(job.frames, job.chunk, task));
        }
        script << ")\n"
               << "frames=${chunks[SLURM_ARRAY_TASK_ID]}\n";
    }
    // telling() drops log lines that begin with "chunk ", so this heading and that test must
    // change together.
    script << "echo \"chunk $SLURM_ARRAY_TASK_ID: frames $frames on $(hostname)\"\n";
    writeCommand(script, job.quiltra, "render", job.renderArguments);
    // Not passed through shellWord, because bash has to expand these variables in the task. The
    // :-1 gives one job where Slurm has set no CPU count.
    script << " \\\n    --frames \"$frames\" --skip-existing"
           << " --jobs \"${SLURM_CPUS_PER_TASK:-1}\"\n";
    return script.str();
}

std::string encodeScript(const EncodeJob& job) {
    std::ostringstream script;
    script << "#!/bin/bash\n"
           << "# Encodes the frames that the array job of " << pipeline::printable(job.arrayScript)
           << "\n"
           << "# renders into " << pipeline::printable(job.outputDescription)
           << ", once all its tasks have ended\n"
           << "# well. Written by quiltra submit, which submits it with\n"
           << "# sbatch --dependency=afterok:JOB --kill-on-invalid-dep=yes (JOB: the array\n"
           << "# job's id); submit it so by hand after submitting that script again.\n";
    writeDirectives(script, job.name, job.cpusPerTask, job.logPattern, job.partition, job.time,
                    job.sbatchOptions);
    // Nothing is left for bash to expand here: the encoder's arguments are all known when the
    // script is written.
    writeCommand(script, job.quiltra, "encode", job.encodeArguments);
    script << "\n";
    return script.str();
}

}  // namespace cluster
