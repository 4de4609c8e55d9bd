// Whole renders through the module, and the host's services on their own.
//
// The frame: a 1920 x 1080 layer into a 3840 x 2160 output (Output Width
// and Height 200 %) with 25 % tiles; with motion blur the Tile Center moves
// under a 180-degree shutter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "noise_image.h"
#include "refhost/refhost.h"

namespace {

using namespace refhost;

Image noise(std::int32_t w, std::int32_t h) { return bench::noiseImage(w, h); }

const Host& host() {
    static const auto h = std::make_unique<Host>(Host::open(QUILTRA_MODULE_PATH));
    return *h;
}

const Image& layer() {
    static const Image img = noise(1920, 1080);
    return img;
}

enum class Motion { None, Move, MoveAndGrow };

Animation frameAnimation(Motion motion) {
    Animation a;
    a.setConstant(2, 25.0);   // Tile Width
    a.setConstant(3, 25.0);   // Tile Height
    a.setConstant(4, 200.0);  // Output Width
    a.setConstant(5, 200.0);  // Output Height
    if (motion == Motion::Move) {
        a.set(1, ControlTrack({Keyframe{0, Point2{960, 540}}, Keyframe{1, Point2{1000, 560}}}));
    }
    if (motion == Motion::MoveAndGrow) {
        // No step of the blur is a whole or half pixel, and the tile grows:
        // every one of the 17 renderings has weights of its own.
        a.set(1, ControlTrack({Keyframe{0, Point2{960, 540}}, Keyframe{1, Point2{1003.7, 561.9}}}));
        a.set(2, ControlTrack({Keyframe{0, 25.0}, Keyframe{1, 26.3}}));
    }
    return a;
}

void renderFrame(benchmark::State& state, Motion motion, Quality quality) {
    const bool blur = motion != Motion::None;
    const Animation a = frameAnimation(motion);
    const RenderRequest request{layer(), 0, Rational{24, 1}, blur ? 180.0 : 0.0, quality, a};
    for (auto _ : state) {
        RenderResult r = host().render(request);
        benchmark::DoNotOptimize(r.image.row(0));
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(3840.0 * 2160.0 * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_Render4kTiles25(benchmark::State& s) { renderFrame(s, Motion::None, Quality::High); }
void BM_Render4kTiles25MotionBlur(benchmark::State& s) {
    renderFrame(s, Motion::Move, Quality::High);
}
void BM_Render4kTiles25MotionBlurDraft(benchmark::State& s) {
    renderFrame(s, Motion::Move, Quality::Draft);
}
void BM_Render4kTiles25MotionBlurGrowing(benchmark::State& s) {
    renderFrame(s, Motion::MoveAndGrow, Quality::High);
}
BENCHMARK(BM_Render4kTiles25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render4kTiles25MotionBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render4kTiles25MotionBlurDraft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render4kTiles25MotionBlurGrowing)->Unit(benchmark::kMillisecond);

// One 480 x 270 tile drawn with a fractional offset: the separable path,
// with the scratch that a render's command keeps for all its tiles.
void BM_TransformFractionalTile(benchmark::State& state) {
    const Image tile = noise(480, 270);
    Image out(3840, 2160);
    const auto matrices = static_cast<std::size_t>(state.range(0));
    std::vector<Matrix3> m;
    for (std::size_t i = 0; i < matrices; ++i) {
        m.push_back(Matrix3{{{1.0, 0, 1000.3 + 0.5 * i}, {0, 1.0, 700.6 + 0.25 * i}, {0, 0, 1}}});
    }
    const CompositeMode mode{TransferAlphaAdd, 0, 255, 0, 32768};
    TransformScratch scratch;
    TransformOptions options;
    options.scratch = &scratch;
    for (auto _ : state) {
        ImageWorld s = tile.readOnlyWorld(), d = out.world();
        benchmark::DoNotOptimize(transformImage(s, m, mode, nullptr, d, options));
    }
}
BENCHMARK(BM_TransformFractionalTile)->Arg(1)->Arg(17)->Unit(benchmark::kMicrosecond);

// The tile image: the whole layer reduced to 25 %.
void BM_CopyImageReduce(benchmark::State& state) {
    Image tile(480, 270);
    for (auto _ : state) {
        ImageWorld s = layer().readOnlyWorld(), d = tile.world();
        benchmark::DoNotOptimize(copyImage(s, d));
    }
}
BENCHMARK(BM_CopyImageReduce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
