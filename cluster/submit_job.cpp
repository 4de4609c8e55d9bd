/*
 * Submits a render to Slurm as an array job, followed for a movie by a job that encodes the
 * frames, and can wait for both and report on them. submit() settles the frames, paths and module
 * once, builds both scripts in memory, then makes the folders, writes the array's script and
 * submits it; the encoding job comes second because its dependency needs the array's id. The
 * report judges chunks by the files on disk as well as by Slurm's states. Log names are made here
 * twice, as Slurm patterns and as real paths, and the two must agree. Errors travel as exceptions
 * up to runSubmit.
 */
#include "submit_job.h"

#include <pipeline/errors.h>
#include <pipeline/files/whole_file.h>
#include <pipeline/frame_selection.h>
#include <pipeline/interrupt.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/frame_pattern.h>
#include <pipeline/settings/value_text.h>
#include <refhost/module_locator.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "batch_script.h"
#include "job_state.h"
#include "run_program.h"

namespace cluster {

using pipeline::chooseFrames;
using pipeline::chooseStreamCopy;
using pipeline::ExitFailure;
using pipeline::ExitInterrupted;
using pipeline::ExitSuccess;
using pipeline::ExitUsage;
using pipeline::formatFrameRange;
using pipeline::formatFrameRate;
using pipeline::FrameChoice;
using pipeline::FramePattern;
using pipeline::FrameRange;
using pipeline::interruptRequested;
using pipeline::RenderSettings;
using pipeline::RunError;
using pipeline::UsageError;
using pipeline::writeWholeFile;
namespace media = pipeline::media;

namespace {

namespace fs = std::filesystem;

// The most lines of one log that showLog prints, counted after telling() has dropped the routine
// ones.
constexpr std::size_t LogLinesShown = 8;

// A file as the cluster's nodes find it, which do not share our working
// folder. Symbolic links are kept: a node may mount the same files elsewhere.
fs::path onNodes(const fs::path& file) { return fs::absolute(file).lexically_normal(); }

// Where a job's files go: NAME.sbatch and NAME.logs/ beside the output, NAME
// being the output's name before its frame number ("shot_####.png": shot).
struct JobFiles {
    std::string name;
    fs::path script;
    fs::path logs;
    fs::path frames;        // a movie's frames, as the tasks write them
    fs::path encodeScript;  // the job that encodes them
};

JobFiles jobFilesFor(const std::string& output) {
    // With a frame field, the name is what stands between the folder and the field; without one,
    // as for a movie, it is the file name less its extension: clip.mp4 gives clip.
    const FramePattern pattern(output);
    const std::string folder = pattern.folder();
    std::string name = pattern.hasFrameField() ? pattern.prefix().substr(folder.size())
                                               : fs::path(pattern.prefix()).stem().string();
    // Cuts the separators that stood before the frame number, so "shot_" becomes "shot". A name
    // made of nothing else ends up empty and is replaced below.
    while (!name.empty() && std::string_view("_-. ").find(name.back()) != std::string::npos) {
        name.pop_back();
    }
    if (name.empty()) name = "frames";
    // An output without a folder has its job files in the working folder.
    const fs::path where = folder.empty() ? fs::current_path() : fs::path(folder);
    return {name, where / (name + ".sbatch"), where / (name + ".logs"), where / (name + ".frames"),
            where / (name + ".encode.sbatch")};
}

// The frames, their rate and, for a movie output, the audio to keep: what
// render would choose, found once here for all the tasks.
struct Source {
    FrameChoice choice;
    std::optional<media::StreamCopyRequest> copy;
};

Source openedSource(const RenderSettings& render, bool movie) {
    const media::Warn warn = [](const std::string& text) {
        std::cerr << "quiltra: warning: " << pipeline::printable(text) << "\n";
    };
    const auto source = media::openSource({render.input, render.maxPixels}, warn);
    Source opened{chooseFrames(render, source->info()), std::nullopt};
    // The number of tasks is fixed when the array is submitted, so an input of unknown length
    // needs its frames named.
    if (opened.choice.frames.untilSourceEnds) {
        throw UsageError("submit: " + render.input.name.text() +
                         " does not say how many frames it has; give them with --frames");
    }
    // Only a movie has audio to carry over; for image files copy stays empty.
    if (movie) opened.copy = chooseStreamCopy(render, source->info(), opened.choice, warn);
    return opened;
}

// Complete on disk, or not: the same test --skip-existing makes.
std::int64_t missingFrames(const FramePattern& output, const FrameRange& frames) {
    std::int64_t missing = 0;
    for (std::int64_t position = 0; position < frames.count(); ++position) {
        // With an error_code, exists() answers false where it cannot look instead of throwing, so
        // such a frame counts as missing.
        std::error_code error;
        if (!fs::exists(output.expand(frames.at(position)), error)) ++missing;
    }
    return missing;
}

// The script is renamed into place whole, as our images are.
void writeScript(const fs::path& file, const std::string& text) {
    writeWholeFile(file, text, "the job's script", true);
}

// Submits with `sbatch --parsable ARGUMENTS` (the script last); returns the job id.
std::string submitScript(const std::vector<std::string>& arguments) {
    // --parsable cuts sbatch's answer down to the id, with the cluster's name behind a ';' on some
    // setups. arguments must not be empty: its last element names the script in the messages
    // below.
    std::vector<std::string> command{"sbatch", "--parsable"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProgramResult sbatch = runProgram(command);
    if (sbatch.exitCode != 0) {
        throw RunError("sbatch refused " + arguments.back() + ": " + firstLine(sbatch.err));
    }
    // "12" or "12;cluster".
    const std::string out = firstLine(sbatch.out);
    const std::string id = out.substr(0, out.find(';'));
    // The id goes on into the dependency, the queue query and the log names, so anything but
    // digits is refused here.
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) {
        throw RunError("sbatch gave no job id for " + arguments.back() + ": " + out);
    }
    return id;
}

// Polls the queue until none of the job's tasks is waiting or running.
// Returns false when interrupted.
bool waitForJob(const std::string& id) {
    // The pause grows by a fifth after each look: 200, 240, 288, 345 ms and so on, up to the cap.
    auto pause = std::chrono::milliseconds(200);
    int failures = 0;
    for (;;) {
        // id may be one job or several joined by commas; the wait ends once squeue lists none of
        // them.
        const ProgramResult queue =
            runProgram({"squeue", "--noheader", "--jobs=" + id, "-o", "%T"});
        if (queue.exitCode == 0) {
            // Only 20 failures in a row give up; one good answer starts the count again, so a
            // controller that is briefly away does not end the wait.
            failures = 0;
            if (firstLine(queue.out).empty()) return true;
        } else if (queue.err.find("Invalid job id") != std::string::npos) {
            return true;  // over, and already forgotten by the controller
        } else if (++failures == 20) {
            throw RunError("squeue cannot tell how job " + id + " goes: " + firstLine(queue.err));
        }
        // Tasks of seconds are seen at once, long ones at least every 10 s.
        const auto until = std::chrono::steady_clock::now() + pause;
        // Sleeps in slices of 50 ms, so that an interrupt is noticed soon even during a pause of
        // 10 s.
        while (std::chrono::steady_clock::now() < until) {
            if (interruptRequested()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pause = std::min<std::chrono::milliseconds>(pause * 6 / 5, std::chrono::seconds(10));
    }
}

std::string logOf(const fs::path& logs, const std::string& id, std::int64_t task) {
    // The path that job.logPattern, "%A_%a.log", makes for this task: job 12, task 3 gives
    // 12_3.log.
    return (logs / (id + "_" + std::to_string(task) + ".log")).string();
}

// One line per failed chunk, with the lines of its log that tell why.
// The lines of a log that tell why its task failed, indented under ours.
void showLog(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // A log that cannot be opened reads as empty, so a task that never started gets the same
    // "nothing in its log" line.
    const std::string log(std::istreambuf_iterator<char>(in), {});
    const auto lines = telling(log, LogLinesShown);
    if (lines.empty()) std::cerr << "    (nothing in its log)\n";
    for (const auto& line : lines) std::cerr << "    " << pipeline::printable(line) << "\n";
}

// One line per failed chunk, with the lines of its log; returns how many failed.
std::int64_t reportChunks(const std::string& id, const ArrayJob& job, const FramePattern& frames,
                          const fs::path& logs) {
    const ProgramResult shown = runProgram({"scontrol", "--oneliner", "show", "job", id});
    // If scontrol fails, no state is known and the files alone decide. The states hold copies of
    // their text, so they do not depend on this temporary string.
    const auto states = parseTaskStates(shown.exitCode == 0 ? shown.out : "");
    std::int64_t failed = 0;
    for (std::int64_t task = 0; task < chunkCount(job.frames, job.chunk); ++task) {
        // The same split as in the array's script, so that task is also Slurm's index.
        const FrameRange chunk = chunkFrames(job.frames, job.chunk, task);
        const std::int64_t missing = missingFrames(frames, chunk);
        const auto state = states.find(task);
        // A task Slurm no longer knows passes if its frames are there. One it does know must also
        // be COMPLETED, so a task that wrote all its frames and then failed is still reported.
        const bool completed = state == states.end() || state->second.state == "COMPLETED";
        if (missing == 0 && completed) continue;
        ++failed;
        std::cerr << "quiltra: chunk " << task << " (frames " << formatFrameRange(chunk)
                  << ") failed: "
                  << (state != states.end() ? describe(state->second) : std::string("gone")) << ", "
                  << missing << " of " << chunk.count() << " frames missing; "
                  << pipeline::printable(logOf(logs, id, task)) << ":\n";
        showLog(logOf(logs, id, task));
    }
    return failed;
}

// The jobs of one submit: the array, and the encoding job of a movie.
struct Submitted {
    std::string array;
    std::optional<std::string> encode;
};

int reportJobs(const Submitted& ids, const ArrayJob& job, const FramePattern& frames,
               const std::string& output, const fs::path& logs) {
    const std::int64_t tasks = chunkCount(job.frames, job.chunk);
    // With a failed chunk the encoding job is not looked at: it depends on the array's success.
    if (const std::int64_t failed = reportChunks(ids.array, job, frames, logs); failed > 0) {
        std::cerr << "quiltra: job " << ids.array << ": " << failed << " of " << tasks
                  << " chunks failed; the same submit again renders only the missing frames"
                  << (ids.encode ? " and then encodes the movie" : "") << "\n";
        return ExitFailure;
    }
    std::cout << "job " << ids.array << " done: " << job.frames.count() << " frames in " << tasks
              << " chunks\n";
    if (!ids.encode) return ExitSuccess;

    const ProgramResult shown = runProgram({"scontrol", "--oneliner", "show", "job", *ids.encode});
    const auto state = parseJobState(shown.exitCode == 0 ? shown.out : "");
    std::error_code error;
    // Slurm's word is not enough: the movie must exist as well. When the job's record is gone, the
    // file alone decides.
    if ((!state || state->state == "COMPLETED") && fs::exists(output, error)) {
        std::cout << "job " << *ids.encode << " done: " << pipeline::printable(output) << "\n";
        return ExitSuccess;
    }
    // Must match encode->logPattern, "%j_encode.log".
    const std::string log = (logs / (*ids.encode + "_encode.log")).string();
    std::cerr << "quiltra: job " << *ids.encode << " did not encode " << pipeline::printable(output)
              << ": " << (state ? describe(*state) : std::string("gone")) << "; "
              << pipeline::printable(log) << ":\n";
    showLog(log);
    return ExitFailure;
}

int submit(const SubmitSettings& settings) {
    const RenderSettings& render = settings.render;
    // The output is made absolute before anything is derived from it, so the scripts, logs and
    // frame files get absolute paths too.
    const std::string output = onNodes(render.output.name.text()).string();
    const bool movie = render.output.isMovie();
    const Source source = openedSource(render, movie);
    // A reference into source, which therefore has to live as long as the frames are used.
    const FrameRange& frames = source.choice.frames.range;
    // An empty module path is passed on as no name at all, not as a path that happens to be empty.
    std::optional<fs::path> named;
    if (!render.module.modulePath.empty()) named = render.module.modulePath;
    const fs::path module = onNodes(
        refhost::locateModule(named, refhost::thisBinaryFolder(), refhost::ExecutableModulePlaces)
            .path);
    const JobFiles files = jobFilesFor(output);
    // A movie is written whole, so the tasks write lossless image files
    // that a last job encodes.
    const std::string taskOutput =
        movie ? (files.frames / (files.name + "_######.png")).string() : output;

    ArrayJob job;
    job.name = "quiltra-" + files.name;
    // The tasks run the very program that submits them. Unlike onNodes, canonical() resolves
    // symbolic links, as it must: /proc/self/exe is itself one and means another program in each
    // process.
    job.quiltra = fs::canonical("/proc/self/exe").string();
    job.renderArguments = {onNodes(render.input.name.text()).string(), taskOutput};
    job.renderArguments.insert(job.renderArguments.end(), settings.renderArguments.begin(),
                               settings.renderArguments.end());
    // The module found here is named outright, so the tasks need not search for it on their nodes.
    job.renderArguments.push_back("--plugin=" + module.string());
    if (render.module.localeFile) {
        job.renderArguments.push_back("--locale=" + onNodes(*render.module.localeFile).string());
    }
    job.outputDescription = taskOutput;
    job.frames = frames;
    job.chunk = settings.chunk;
    job.cpusPerTask = settings.cpusPerTask;
    job.partition = settings.partition;
    job.time = settings.time;
    job.sbatchOptions = settings.sbatchOptions;
    // Joining "" adds the closing slash. Only the folder is escaped; the pattern is appended
    // afterwards, so its % signs keep their meaning.
    job.logPattern = slurmFileName((files.logs / "").string()) + "%A_%a.log";
    // May throw UsageError, as the slurmFileName call above may; at this point nothing is on disk
    // or in the queue.
    std::string script = arrayScript(job);

    std::optional<EncodeJob> encode;
    if (movie) {
        encode.emplace();
        encode->name = job.name + "-encode";
        encode->quiltra = job.quiltra;
        // The encoder reads the pattern the tasks write to. The frame list and the rate are
        // spelled out, since image files carry neither the choice of frames nor their speed.
        encode->encodeArguments = {taskOutput, output, "--frames=" + formatFrameRange(frames),
                                   "--fps=" + formatFrameRate(source.choice.fps)};
        if (source.copy) {
            encode->encodeArguments.push_back("--audio-from=" +
                                              onNodes(source.copy->input).string());
        }
        for (const auto& argument : settings.movieArguments) {
            // Whether audio is kept is already settled by --audio-from being there or not, so
            // --no-audio is not handed on.
            if (argument != "--no-audio") encode->encodeArguments.push_back(argument);
        }
        encode->outputDescription = output;
        encode->arrayScript = files.script.string();
        encode->cpusPerTask = settings.cpusPerTask;
        encode->partition = settings.partition;
        encode->time = settings.time;
        // The options given after "--" apply to both jobs, as do the partition, the time and the
        // CPU count.
        encode->sbatchOptions = settings.sbatchOptions;
        encode->logPattern = slurmFileName((files.logs / "").string()) + "%j_encode.log";
    }

    // Both scripts made, and so checked, before anything is written.
    const std::string encoding = encode ? encodeScript(*encode) : std::string();
    // A dry run ends before the first folder is made. It has still opened the input and located
    // the module, so errors there show up as in a real run.
    if (settings.dryRun) {
        std::cout << script;
        if (encode) std::cout << "\n" << encoding;
        return ExitSuccess;
    }
    // Slurm does not make a missing folder for a log: the task would fail unseen.
    for (const fs::path& folder : {files.logs, movie ? files.frames : files.logs}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) throw RunError(folder.string() + ": cannot make the folder: " + error.message());
    }
    writeScript(files.script, script);
    // The script must be on disk before sbatch reads it, and the id that comes back is needed for
    // the dependency below.
    Submitted ids{submitScript({files.script.string()}), std::nullopt};
    if (encode) {
        writeScript(files.encodeScript, encoding);
        // afterok holds the encoding back until every task has ended with exit code 0. If one
        // fails, that can no longer come true, and --kill-on-invalid-dep has Slurm cancel the job;
        // otherwise it would stay in the queue and waitForJob would wait on it without end.
        ids.encode = submitScript({"--dependency=afterok:" + ids.array, "--kill-on-invalid-dep=yes",
                                   files.encodeScript.string()});
    }
    // Flushed at the end, so that the ids are seen before a wait that may take hours.
    std::cout << "submitted job " << ids.array << ": frames " << formatFrameRange(frames) << " in "
              << chunkCount(frames, settings.chunk) << " chunks";
    if (ids.encode)
        std::cout << ", and job " << *ids.encode << " to encode " << pipeline::printable(output);
    std::cout << "; script " << pipeline::printable(files.script.string()) << ", logs in "
              << pipeline::printable(files.logs.string()) << "/\n"
              << std::flush;
    if (!settings.wait) return ExitSuccess;

    // Both ids in one query, "12,13", so that the wait covers the encoding too.
    const std::string all = ids.array + (ids.encode ? "," + *ids.encode : "");
    if (!waitForJob(all)) {
        std::cerr << "quiltra: stopped waiting; job " << all << " goes on (scancel " << all
                  << " stops it)\n";
        // An interrupt ends only the waiting; nothing is cancelled.
        return ExitInterrupted;
    }
    // For a movie the chunks are checked against the image files in the frames folder, not against
    // the movie itself.
    return reportJobs(ids, job, FramePattern(taskOutput), output, files.logs);
}

}  // namespace

// Turns failures into an exit code and one message on standard error. UsageError has a code of its
// own, so its handler stands before the general one.
int runSubmit(const SubmitSettings& settings) {
    try {
        return submit(settings);
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << pipeline::printable(error.what()) << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << pipeline::printable(error.what()) << "\n";
        return ExitFailure;
    }
}

}  // namespace cluster
