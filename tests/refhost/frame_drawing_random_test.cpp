// Recorded renders against each call drawn as it came, over random controls
// at full-size frames: the tiles drawn one drawing each after the clear, the
// pieces of costly bands and the copies written past the caches all meet.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <array>
#include <random>

#include "module_fixture.h"
#include "refhost/host.h"
#include "test_images.h"

namespace refhost {
namespace {

using namespace test;

TEST_F(ModuleTest, RandomControlsDrawAsAsked) {
    std::mt19937 rng(20270103);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<>(a, b)(rng); };
    // A few hundred found nothing more than these in a longer run.
    constexpr int Count = 12;
    for (int i = 0; i < Count; ++i) {
        const bool big = rng() % 3 == 0;
        const bool whole = rng() % 2 == 0;
        const std::int32_t w = big ? 1920 : 960 + 8 * static_cast<std::int32_t>(rng() % 8);
        const std::int32_t h = big ? 1080 : 544 + 8 * static_cast<std::int32_t>(rng() % 8);
        const Image layer = noiseImage(w, h, 30 + i, rng() % 2 ? 1 : 0);
        Animation a;
        const double tw = whole ? 100.0 * (1 + rng() % 6) / 8 : uniform(3, 90);
        const double th = whole ? 100.0 * (1 + rng() % 6) / 8 : uniform(3, 90);
        const Point2 c0{whole ? double(rng() % w) : uniform(0, w),
                        whole ? double(rng() % h) : uniform(0, h)};
        const Point2 c1{c0.x + (rng() % 2 ? uniform(-50, 50) : 0), c0.y};
        a.set(test::TileCenter, ControlTrack({Keyframe{0, c0}, Keyframe{1, c1}}));
        a.setConstant(test::TileWidth, tw);
        a.setConstant(test::TileHeight, th);
        const double out = big ? 200.0 : uniform(50, 300);
        a.setConstant(test::OutputWidth, out);
        a.setConstant(test::OutputHeight, big ? 200.0 : uniform(50, 300));
        a.setConstant(test::MirrorEdges, rng() % 2 == 0);
        a.setConstant(test::Phase, rng() % 2 ? uniform(0, 100) : 0.0);
        const double shutter = std::array{0.0, 0.0, 90.0, 180.0}[rng() % 4];
        const RowOrder order = rng() % 3 == 0 ? RowOrder::BottomUp : RowOrder::TopDown;
        RenderRequest request{layer, 0, Rational{24, 1}, shutter, Quality::High, a, nullptr, order};
        SCOPED_TRACE(testing::Message() << i << ": " << w << "x" << h << " tile " << tw << "x" << th
                                        << " centre " << c0.x << "," << c0.y << " -> " << c1.x
                                        << " out " << out << " shutter " << shutter);
        request.recordOutput = false;
        const Image asked = host().render(request).image;
        request.recordOutput = true;
        // More threads than cores, whatever the machine: a tile drawn
        // alone is then cut into pieces of its bands.
        tbb::task_arena arena(16);
        const Image recorded = arena.execute([&] { return host().render(request).image; });
        EXPECT_EQ(compare(recorded, asked).pixels, 0);
    }
}

}  // namespace
}  // namespace refhost
