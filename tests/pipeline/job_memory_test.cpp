#include <controls/control_table.h>
#include <gtest/gtest.h>
#include <pipeline/job_memory.h>

#include <algorithm>
#include <thread>

namespace pipeline {
namespace {

ControlSetting setting(std::string_view name, std::vector<double> values) {
    ControlSetting s;
    for (const auto& control : controls::Table) {
        if (control.name == name) s.control = &control;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        s.track.keys.push_back({static_cast<double>(i), values[i], 0, false});
    }
    return s;
}

TEST(JobMemory, AFrameNeedsItsLayerAndFiveOutputsAtTheLargestOutputSize) {
    constexpr std::uint64_t Layer = 4ull * 1920 * 1080;
    // 100 %: 1922 x 1082 with a pixel of margin on each side.
    EXPECT_EQ(frameBytes(1920, 1080, {}), Layer + 5ull * 4 * 1922 * 1082);
    // Animated to 200 % wide: the largest size counts.
    EXPECT_EQ(frameBytes(1920, 1080, {setting("output-width", {50, 200, 100})}),
              Layer + 5ull * 4 * 3842 * 1082);
    // Never more than the module's largest output.
    EXPECT_EQ(frameBytes(1000, 10, {setting("output-width", {30000})}),
              4ull * 1000 * 10 + 5ull * 4 * 30000 * 12);
}

TEST(JobMemory, FewerJobsWhenTheirFramesWouldNotFit) {
    struct Case {
        unsigned jobs;
        std::uint64_t frame, available;
        unsigned expected;
    };
    const Case cases[] = {
        {8, 100, 10'000, 8},  // plenty
        {8, 100, 500, 4},     // 80 % of 500 holds four
        {8, 100, 50, 1},      // never none
        {1, 100, 10'000, 1},  // never more than asked
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jobsThatFit(c.jobs, c.frame, c.available), c.expected)
            << c.jobs << " jobs of " << c.frame << " in " << c.available;
    }
    EXPECT_EQ(formatBytes(640ull << 20), "640 MB");
    EXPECT_EQ(formatBytes(3ull << 29), "1.5 GB");
    EXPECT_TRUE(availableMemory().has_value());  // Linux has /proc/meminfo
}

// A movie's frames are each drawn on every core, so a few at once do; a
// --jobs given, or image files encoded on the jobs, keep their count.
TEST(JobMemory, AMovieOutputRendersAFewFramesAtOnceUnlessToldOtherwise) {
    struct Case {
        unsigned jobs;
        bool given, movie;
        unsigned expected;
    };
    const Case cases[] = {
        {15, false, true, MovieFramesInParallel},
        {2, false, true, 2},
        {1, false, true, 1},
        {15, true, true, 15},
        {15, false, false, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultJobs(c.jobs, c.given, c.movie), c.expected)
            << c.jobs << (c.given ? " given" : "") << (c.movie ? " to a movie" : "");
    }
    // No more than the machine has, and no fewer than one.
    EXPECT_GE(usableCores(), 1u);
    EXPECT_LE(usableCores(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace pipeline
