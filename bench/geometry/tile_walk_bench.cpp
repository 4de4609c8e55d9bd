// The tile walk with a per-tile operation that does nothing: what the walk
// itself costs per tile it steps on, visible or not.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "geometry/tile_walk.h"
#include "walk_reference.h"

namespace quiltra {
namespace {

ErrorCode drawNothing(const HostInput*, TileLayout*, const TileLayout*, std::int32_t, std::int32_t,
                      ImageWorld*) {
    return NoError;
}

// Tiles stepped on in a whole frame, counted once on the step-by-step walk.
std::int64_t countSteps(const TileLayout& layout, const TileLayout* endLayout,
                        const ImageWorld& output) {
    std::int64_t steps = 0;
    const test::ReferenceWalk walk{layout,
                                   endLayout,
                                   static_cast<double>(output.width),
                                   static_cast<double>(output.height),
                                   [](std::int32_t, std::int32_t) { return NoError; },
                                   [&steps](std::int32_t, std::int32_t) { ++steps; }};
    walk.frame();
    return steps;
}

void runFrame(benchmark::State& state, const test::LayoutSpec& spec,
              const test::LayoutSpec* endSpec, std::int32_t width, std::int32_t height) {
    TileLayout layout = test::makeLayout(spec);
    const TileLayout end = endSpec != nullptr ? test::makeLayout(*endSpec) : TileLayout{};
    const TileLayout* endLayout = endSpec != nullptr ? &end : nullptr;
    ImageWorld output = test::outputOfSize(width, height);
    const std::int64_t steps = countSteps(layout, endLayout, output);
    HostInput in{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(drawAllTiles(drawNothing, &in, &layout, endLayout, &output));
    }
    state.counters["tiles"] = static_cast<double>(steps);
    state.counters["per_tile"] = benchmark::Counter(
        static_cast<double>(steps),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 1-pixel tiles over a 4096 x 4096 output: about 16.8 million visible tiles.
void onePixelTiles(benchmark::State& state) {
    const bool shifted = state.range(0) != 0;
    runFrame(state,
             {.originX = 2048,
              .originY = 2048,
              .tileWidth = 1,
              .tileHeight = 1,
              .phase = shifted ? 90.0 : 0.0,
              .horizontalPhaseShift = shifted},
             nullptr, 4096, 4096);
}
BENCHMARK(onePixelTiles)->ArgName("phase_shift")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same frame with a shutter-end layout slightly moved.
void onePixelTilesWithEnd(benchmark::State& state) {
    const test::LayoutSpec end{.originX = 2050.5,
                               .originY = 2047.25,
                               .tileWidth = 1.25,
                               .tileHeight = 1,
                               .phase = 450.0,
                               .horizontalPhaseShift = true};
    runFrame(state,
             {.originX = 2048,
              .originY = 2048,
              .tileWidth = 1,
              .tileHeight = 1,
              .phase = 90.0,
              .horizontalPhaseShift = true},
             &end, 4096, 4096);
}
BENCHMARK(onePixelTilesWithEnd)->Unit(benchmark::kMillisecond);

// Centre tile 100 000 pixels left of a 64 x 64 output: every row that crosses
// the output is walked all the way in over invisible tiles.
void centreFarOutside(benchmark::State& state) {
    runFrame(state,
             {.originX = -100000, .originY = 32, .tileWidth = 1, .tileHeight = 1, .phase = 0.0},
             nullptr, 64, 64);
}
BENCHMARK(centreFarOutside)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quiltra

BENCHMARK_MAIN();
