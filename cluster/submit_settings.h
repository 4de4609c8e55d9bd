// What `quiltra submit` is asked to run on a Slurm cluster.
#pragma once

#include <pipeline/settings/render_settings.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

// quiltra submit: a render spread over the tasks of a Slurm array job.
struct SubmitSettings {
    pipeline::RenderSettings render;
    // The render's own options for every task, file names absolute, without
    // INPUT and OUTPUT, the frames, the jobs, the progress and the module,
    // which the job gives each task, and without a movie's options.
    std::vector<std::string> renderArguments;
    // A movie OUTPUT's options (--codec=...), for the job that encodes it.
    std::vector<std::string> movieArguments;
    std::int64_t chunk = 10;  // frames a task renders
    unsigned cpusPerTask = 1;
    std::string partition;  // empty: the cluster's default
    std::string time;       // empty: the partition's default
    bool dryRun = false;
    bool wait = false;
    std::vector<std::string> sbatchOptions;  // given after "--"
};

}  // namespace cluster
