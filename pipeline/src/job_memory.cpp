/*
 * Estimates how many frames can be rendered at once from the memory one frame needs, the memory
 * available and the cores this process may use. frameBytes() and availableMemory() supply the
 * figures that jobsThatFit() divides.
 */
#include "pipeline/job_memory.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>

namespace pipeline {
namespace {

constexpr double ScratchOutputs = 4.0;
constexpr std::int64_t MaxSide = 30000;  // the module's largest output

// Takes the first control of that name and the largest value among its keys, or 0 if it has no
// keys. A control that is not set counts as 100 percent.
double largestPercent(const std::vector<ControlSetting>& controls, std::string_view name) {
    for (const auto& setting : controls) {
        if (setting.control->name != name) continue;
        double largest = 0;
        for (const auto& key : setting.track.keys) largest = std::max(largest, key.x);
        return largest;
    }
    return 100.0;
}

// Rounds up and adds 2 pixels, so that the estimate errs upwards: 1920 at 50 percent gives 962.
std::int64_t side(int layer, double percent) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(layer * percent / 100)) + 2,
                                    1, MaxSide);
}

}  // namespace

std::uint64_t frameBytes(int layerWidth, int layerHeight,
                         const std::vector<ControlSetting>& controls) {
    // Starting with 4.0 makes the whole product a double, so that large sides do not overflow int.
    const double layer = 4.0 * layerWidth * layerHeight;
    const double output = 4.0 * side(layerWidth, largestPercent(controls, "output-width")) *
                          side(layerHeight, largestPercent(controls, "output-height"));
    return static_cast<std::uint64_t>(layer + output * (1 + ScratchOutputs));
}

std::optional<std::uint64_t> availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1) {
            return static_cast<std::uint64_t>(kilobytes) * 1024;
        }
    }
    return std::nullopt;
}

unsigned jobsThatFit(unsigned jobs, std::uint64_t frameBytes, std::uint64_t available) {
    // Four fifths of the memory, divided first so that the product cannot overflow.
    const std::uint64_t budget = available / 10 * 8;
    const std::uint64_t fit = frameBytes == 0 ? jobs : budget / frameBytes;
    // One job is allowed even when no frame fits. With a budget of 800 and frames of 300 bytes,
    // 800 / 300 gives 2 jobs, if that many were asked for.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, std::max(jobs, 1u)));
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned defaultJobs(unsigned jobs, bool jobsGiven, bool movieOutput) {
    if (jobsGiven || !movieOutput) return jobs;
    return std::min(jobs, MovieFramesInParallel);
}

std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (std::uint64_t{1} << 30)) {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / double(std::uint64_t{1} << 30));
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", bytes / double(1 << 20));
    }
    return text;
}

}  // namespace pipeline
