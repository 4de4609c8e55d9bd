/*
 * Adds the cluster options to a command, refuses combinations a cluster job cannot take, and turns
 * the parsed command line back into arguments for the job's tasks. addSubmitOptions has to run
 * after render's options are declared, because it looks some of them up; the other two functions
 * read counts and results, so they belong after parsing.
 */
#include "submit_options.h"

#include <pipeline/errors.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "argument_checks.h"
#include "render_command_line.h"

namespace cli {

using cluster::SubmitSettings;
using pipeline::UsageError;

namespace {

namespace fs = std::filesystem;

// More than a help heading: taskArguments leaves out the options of this group, so an option that
// tasks need must not be put in it.
constexpr const char* ClusterGroup = "Cluster";

constexpr const char* SubmitHelp =
    R"(Every other option is render's. Options after "--" go to sbatch, e.g.
  quiltra submit --project shot.json --chunk 12 --wait -- --mem=8G --exclusive
The array job's script is written beside the output (NAME.sbatch, its logs in
NAME.logs/) and can be submitted again with sbatch: each task skips the frames
already written, so a second run renders only what is missing.
)";

// Options for a movie OUTPUT only.
constexpr std::string_view MovieOptions[] = {"format",  "codec",      "crf",
                                             "profile", "background", "no-audio"};

}  // namespace

// CLI11 writes into settings while it parses, so settings must outlive the parse.
void addSubmitOptions(CLI::App& command, SubmitSettings& settings) {
    command.add_option("--chunk", settings.chunk, "Frames a task renders (default 10)")
        ->type_name("N")
        ->check(wholeNumberAboveZero)
        ->group(ClusterGroup);
    command
        .add_option("--partition", settings.partition, "Slurm partition (default: the cluster's)")
        ->type_name("NAME")
        ->group(ClusterGroup);
    command.add_option("--time", settings.time, "Time limit of each task, as sbatch takes it")
        ->type_name("LIMIT")
        ->group(ClusterGroup);
    command
        .add_option("--cpus-per-task", settings.cpusPerTask,
                    "CPUs of each task, which renders as many frames at once (default 1)")
        ->type_name("N")
        ->check(wholeNumberAboveZero)
        ->group(ClusterGroup);
    command
        .add_flag("--dry-run", settings.dryRun, "Print the job's script instead of submitting it")
        ->group(ClusterGroup);
    command
        .add_flag("--wait", settings.wait,
                  "Wait for the job and report the chunks that failed, with their log lines")
        ->group(ClusterGroup);
    command.footer(std::string(SubmitHelp) + "\n" + KeyframeHelp);
    // Each task sets these itself; --jobs is refused with a word on why.
    for (const char* option : {"--jobs", "--progress", "--quiet", "--skip-existing"}) {
        // An empty group hides the option from the help but still lets it parse. get_option throws
        // if the command has no such option.
        command.get_option(option)->group("");
    }
}

void checkSubmittable(const CLI::App& command, const RenderOptions& options,
                      const SubmitSettings& settings) {
    // Counts uses on the command line, so any typed --jobs is refused whatever its value.
    if (command.get_option("--jobs")->count() > 0) {
        throw UsageError(
            "--jobs: each task renders as many frames at once as it has CPUs; give "
            "--cpus-per-task");
    }
    if (options.input == "-" || options.output == "-") throw UsageError(StandardStreamsRefused);
    if (settings.wait && settings.dryRun) {
        throw UsageError("--wait: with --dry-run nothing is submitted to wait for");
    }
}

// For example, "--chunk 12 --quality draft --crf 18" gives "--quality=draft" in render and
// "--crf=18" in movie, while --chunk is dropped by its group.
TaskArguments taskArguments(const CLI::App& command) {
    // Written without dashes, as get_lnames returns the names.
    constexpr std::string_view SetByTask[] = {"help",  "frames",        "jobs",   "progress",
                                              "quiet", "skip-existing", "plugin", "locale"};
    auto among = [](const std::string& name, const auto& names) {
        return std::find(std::begin(names), std::end(names), name) != std::end(names);
    };
    TaskArguments arguments;
    // Follows the order in which the options were declared, not the order typed.
    for (const CLI::Option* option : command.get_options()) {
        // INPUT and OUTPUT come from the settings, where a project's are resolved.
        if (option->count() == 0 || option->get_group() == ClusterGroup ||
            !option->nonpositional()) {
            continue;
        }
        // If an option holds several results, the last one is passed on.
        const std::string value = option->results().back();
        const std::string name = option->get_lnames().front();
        if (among(name, SetByTask)) continue;
        std::string argument;
        // The type name is what marks a path: an option declared with another one keeps its value
        // as typed. From /work/shot, "../a.json" becomes "/work/a.json".
        if (option->get_type_name() == "FILE") {
            argument = "--" + name + "=" + fs::absolute(value).lexically_normal().string();
        } else if (option->get_expected_max() == 0 && value == "true") {
            argument = "--" + name;  // a switch given alone
        } else {
            // "--phase=-90": a value never reads as an option.
            argument = "--" + name + "=" + value;
        }
        (among(name, MovieOptions) ? arguments.movie : arguments.render).push_back(argument);
    }
    return arguments;
}

}  // namespace cli
