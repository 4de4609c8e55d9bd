// quiltra encode: image files into a movie through the movie sink that
// render writes with, so that a movie assembled from frames rendered
// elsewhere (the tasks of a submitted job) is the movie render would make,
// with the input's audio and subtitles trimmed to the frames.
#pragma once

#include "pipeline/settings/render_settings.h"

namespace pipeline {

// Returns the process exit code; errors are one line on standard error.
// An interrupt or an error leaves no movie behind.
int runEncode(const EncodeSettings& settings);

}  // namespace pipeline
