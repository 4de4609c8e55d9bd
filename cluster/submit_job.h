// quiltra submit: a render spread over the tasks of a Slurm array job, each
// rendering a chunk of frames with --skip-existing, so that the same job
// submitted again renders only what is missing.
#pragma once

#include "submit_settings.h"

namespace cluster {

// Writes the job's script beside the output and submits it (or prints it,
// for a dry run); with settings.wait, waits for the job and reports the
// chunks that failed. Returns the process exit code; errors are one line
// on standard error.
int runSubmit(const SubmitSettings& settings);

}  // namespace cluster
