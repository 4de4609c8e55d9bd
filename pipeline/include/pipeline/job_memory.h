// How many frames may be rendered at once in the memory the machine has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/settings/control_track.h"

namespace pipeline {

// The memory one frame in flight takes: its layer and output in the
// pipeline, and the module's scratch, which measures about four outputs'
// worth at the demo's tiles and shutter. The output size is the largest the
// output-width and output-height settings reach (100 % when unset).
std::uint64_t frameBytes(int layerWidth, int layerHeight,
                         const std::vector<ControlSetting>& controls);

// MemAvailable from /proc/meminfo; none where it cannot be read.
std::optional<std::uint64_t> availableMemory();

// At most `jobs`, at least 1: as many frames as fit in 80 % of `available`.
unsigned jobsThatFit(unsigned jobs, std::uint64_t frameBytes, std::uint64_t available);

// The cores this process may run on (its affinity, as taskset or a
// container sets it), at least 1.
unsigned usableCores();

// Frames a movie output renders at once when --jobs is not given. The host
// draws each frame on every core and a movie's own share of a frame is one
// conversion, so frames beyond two add memory, not speed (measured on 2, 8
// and 15 cores: the same wall time, an eighth less peak memory than four). Image files are encoded
// on the render jobs and keep one job a core.
inline constexpr unsigned MovieFramesInParallel = 2;
unsigned defaultJobs(unsigned jobs, bool jobsGiven, bool movieOutput);

// "1.5 GB", "640 MB": a size for messages.
std::string formatBytes(std::uint64_t bytes);

}  // namespace pipeline
