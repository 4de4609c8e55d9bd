// quiltra submit's options, as CLI11 declares them, and what a submitted
// job's tasks are given of the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "render_options.h"
#include "submit_settings.h"

namespace cli {

// The cluster's options, on a command that has render's already.
void addSubmitOptions(CLI::App& command, cluster::SubmitSettings& settings);

// What a cluster's node cannot take from us: our standard streams, or a
// job count of ours; and a wait for a dry run. Throws pipeline::UsageError.
void checkSubmittable(const CLI::App& command, const RenderOptions& options,
                      const cluster::SubmitSettings& settings);

// Why standard input or output cannot be a submitted job's.
inline constexpr const char* StandardStreamsRefused =
    "submit: \"-\" names our standard input or output, which the tasks on the cluster's nodes "
    "cannot reach";

// The render's arguments as given, for each task of a submitted job: file
// names made absolute, since the cluster's nodes do not share our working
// folder, and without what each task sets itself. A movie OUTPUT's own
// options apart: the tasks write image files, and the job that encodes
// them takes these.
struct TaskArguments {
    std::vector<std::string> render;
    std::vector<std::string> movie;
};
TaskArguments taskArguments(const CLI::App& command);

}  // namespace cli
