// The tile walk: which tiles reach the per-tile operation, in which order,
// and how an error stops it. Expectations come from small hand-worked
// layouts, from brute force over the grid, and from the walk written out
// step by step over plain tileBounds.
#include "geometry/tile_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "walk_reference.h"

namespace quiltra {
namespace {

using test::LayoutSpec;
using test::makeLayout;
using test::outputOfSize;
using test::RecordingInput;
using test::recordTile;
using test::ReferenceWalk;
using test::Tile;

using Tiles = std::vector<Tile>;

TEST(TileWalk, VisibilityIsStrictOverlap) {
    struct Case {
        TileBounds bounds;
        bool visible;
    };
    const Case cases[] = {
        {{-10, 0, 0, 10}, false},  // touches the left border only
        {{30, 0, 40, 10}, false},  // left edge on the width
        {{0, -10, 10, 0}, false},  // touches the top border only
        {{0, 30, 10, 40}, false},  // top edge on the height
        {{-10, -10, 0.5, 0.5}, true},   {{29.5, 29.5, 40, 40}, true},
        {{-100, -100, 100, 100}, true},  // covers the output whole
        {{5, 5, 5, 20}, false},          // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bounds.left << " " << c.bounds.top);
        EXPECT_EQ(tileVisible(c.bounds, 30, 30), c.visible);
    }
}

TEST(TileWalk, SmallFrameOrder) {
    RecordingInput host;
    TileLayout layout = makeLayout({.originX = 10, .originY = 10});
    ImageWorld output = outputOfSize(30, 30);
    EXPECT_EQ(drawAllTiles(recordTile, &host.in, &layout, nullptr, &output), NoError);
    const Tiles expected = {{0, 0},   {0, -1}, {0, 1},  {-1, 0}, {1, 0},
                            {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    EXPECT_EQ(host.recorder.tiles, expected);
}

Tiles range(std::int32_t firstColumn, std::int32_t lastColumn, std::int32_t row) {
    Tiles tiles;
    for (std::int32_t c = firstColumn; c <= lastColumn; ++c) tiles.emplace_back(c, row);
    return tiles;
}

TEST(TileWalk, SingleWalkers) {
    struct Case {
        const char* name;
        LayoutSpec layout;
        const LayoutSpec* end;
        std::int32_t width;
        std::int32_t height;
        std::int32_t startRow;
        Tiles expected;
    };
    // Current tiles left of the output, end tiles 500 pixels to the right:
    // the path of every tile from 1 on crosses the output.
    static const LayoutSpec movedRight{.originX = 0};
    // End phase two turns ahead: odd columns of row -3 end inside the
    // output, even ones stay above it, and the walk ends at the first even
    // one though the odd one after it would be visible.
    static const LayoutSpec oddColumnsDown{.originY = 10, .tileWidth = 5, .phase = 720};
    const Case cases[] = {
        {"far left of the output", {.originX = -500}, nullptr, 100, 10, 0, range(50, 59, 0)},
        {"end rectangle reaches in", {.originX = -500}, &movedRight, 100, 10, 0, range(1, 59, 0)},
        {"stops at the first failing tile",
         {.originY = 10, .tileWidth = 5},
         &oddColumnsDown,
         30,
         30,
         -3,
         {{1, -3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingInput host;
        TileLayout layout = makeLayout(c.layout);
        const TileLayout end = c.end != nullptr ? makeLayout(*c.end) : TileLayout{};
        ImageWorld output = outputOfSize(c.width, c.height);
        EXPECT_EQ(walkRight(recordTile, &host.in, &layout, c.end != nullptr ? &end : nullptr, 0,
                            c.startRow, &output),
                  NoError);
        EXPECT_EQ(host.recorder.tiles, c.expected);
    }
}

TEST(TileWalk, TileCoveringTheOutputIsTheOnlyOne) {
    RecordingInput host;
    TileLayout layout = makeLayout({.originX = -5,
                                    .originY = -5,
                                    .tileWidth = 50,
                                    .tileHeight = 50,
                                    .phase = 90,
                                    .horizontalPhaseShift = true});
    ImageWorld output = outputOfSize(30, 30);
    EXPECT_EQ(drawAllTiles(recordTile, &host.in, &layout, nullptr, &output), NoError);
    EXPECT_EQ(host.recorder.tiles, (Tiles{{0, 0}}));
}

// The first non-zero code ends the frame: nothing after the failing tile is
// drawn, a diagonal tile whose straight walk failed is not drawn, and no
// later walker runs.
TEST(TileWalk, ErrorStopsTheFrame) {
    constexpr ErrorCode Failure = 77;
    struct Case {
        const char* name;
        LayoutSpec layout;
        std::int32_t size;
        Tile failAt;
        Tiles expected;
    };
    const Case cases[] = {
        {"centre tile", {.originX = 10, .originY = 10}, 30, {0, 0}, {{0, 0}}},
        {"first tile of the right walk",
         {.originX = 10, .originY = 10},
         30,
         {1, 0},
         {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}}},
        {"up walk of the up-left walker",
         {.originX = 20, .originY = 20},
         40,
         {-1, -2},
         {{0, 0}, {0, -1}, {0, -2}, {0, 1}, {-1, 0}, {-2, 0}, {1, 0}, {-1, -2}}},
        {"left walk of the up-left walker",
         {.originX = 20, .originY = 20},
         40,
         {-2, -1},
         {{0, 0}, {0, -1}, {0, -2}, {0, 1}, {-1, 0}, {-2, 0}, {1, 0}, {-1, -2}, {-2, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingInput host;
        host.recorder.failing = true;
        host.recorder.failAt = c.failAt;
        host.recorder.failCode = Failure;
        TileLayout layout = makeLayout(c.layout);
        ImageWorld output = outputOfSize(c.size, c.size);
        EXPECT_EQ(drawAllTiles(recordTile, &host.in, &layout, nullptr, &output), Failure);
        EXPECT_EQ(host.recorder.tiles, c.expected);
    }
}

struct RandomFrame {
    LayoutSpec layout;
    LayoutSpec end;
    std::int32_t width;
    std::int32_t height;
};

// Tiles from one pixel up, origins from deep inside to far outside the
// output, any phase a control can hold, outputs from one pixel.
RandomFrame randomFrame(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::int32_t> rawPhase(-32768 * 65536, 32767 * 65536);
    const auto size = [&](double largest) {
        return unit(random) < 0.3 ? 1.0 + std::floor(unit(random) * 3.0)
                                  : 1.0 + unit(random) * largest;
    };
    const auto spec = [&](double width, double height) {
        LayoutSpec s;
        s.tileWidth = size(unit(random) < 0.2 ? 400.0 : 40.0);
        s.tileHeight = size(unit(random) < 0.2 ? 400.0 : 40.0);
        const double reach = unit(random) < 0.3 ? 2000.0 : 100.0;
        s.originX = width * unit(random) + (unit(random) - 0.5) * 2.0 * reach;
        s.originY = height * unit(random) + (unit(random) - 0.5) * 2.0 * reach;
        s.phase = rawPhase(random) * (1.0 / 65536.0);
        s.horizontalPhaseShift = unit(random) < 0.5;
        return s;
    };
    RandomFrame f;
    f.width = static_cast<std::int32_t>(unit(random) < 0.2 ? 1 : 1 + unit(random) * 150);
    f.height = static_cast<std::int32_t>(unit(random) < 0.2 ? 1 : 1 + unit(random) * 150);
    f.layout = spec(f.width, f.height);
    f.end = spec(f.width, f.height);
    return f;
}

TEST(TileWalk, DrawsExactlyTheVisibleTilesOnce) {
    std::mt19937 random(7031);
    for (int frameCase = 0; frameCase < 300; ++frameCase) {
        const RandomFrame f = randomFrame(random);
        SCOPED_TRACE(::testing::Message()
                     << "case " << frameCase << ": origin " << f.layout.originX << ", "
                     << f.layout.originY << " tile " << f.layout.tileWidth << " x "
                     << f.layout.tileHeight << " phase " << f.layout.phase << " output " << f.width
                     << " x " << f.height);
        RecordingInput host;
        TileLayout layout = makeLayout(f.layout);
        ImageWorld output = outputOfSize(f.width, f.height);
        ASSERT_EQ(drawAllTiles(recordTile, &host.in, &layout, nullptr, &output), NoError);
        const Tiles& drawn = host.recorder.tiles;
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.front(), Tile(0, 0));

        // A phase shift moves a tile by at most half a tile, so two tiles of
        // margin around the output bound every tile that can touch it.
        const auto indexRange = [](double origin, double tile, double size) {
            return std::pair<std::int32_t, std::int32_t>(
                static_cast<std::int32_t>(std::floor(-origin / tile)) - 2,
                static_cast<std::int32_t>(std::ceil((size - origin) / tile)) + 2);
        };
        const auto [firstColumn, lastColumn] =
            indexRange(f.layout.originX, f.layout.tileWidth, f.width);
        const auto [firstRow, lastRow] =
            indexRange(f.layout.originY, f.layout.tileHeight, f.height);
        std::set<Tile> visible{{0, 0}};
        for (std::int32_t column = firstColumn; column <= lastColumn; ++column) {
            for (std::int32_t row = firstRow; row <= lastRow; ++row) {
                if (tileVisible(tileBounds(layout, nullptr, column, row), f.width, f.height)) {
                    visible.emplace(column, row);
                }
            }
        }
        const std::set<Tile> drawnSet(drawn.begin(), drawn.end());
        EXPECT_EQ(drawnSet.size(), drawn.size()) << "a tile was drawn twice";
        EXPECT_EQ(drawnSet, visible);
    }
}

// The module's walkers against the walk written out step by step, with and
// without an end layout: same tiles, same order. With an end layout the
// covered rectangles of neighbours can differ widely, so this also holds the
// places where a walker stops before a visible tile.
TEST(TileWalk, FollowsTheStepByStepWalk) {
    using Walker = ErrorCode (*)(TileOperation, const HostInput*, TileLayout*, const TileLayout*,
                                 std::int32_t, std::int32_t, ImageWorld*);
    const Walker walkers[] = {walkUp,     walkDown,    walkLeft,     walkRight,
                              walkUpLeft, walkUpRight, walkDownLeft, walkDownRight};
    std::mt19937 random(90210);
    for (int frameCase = 0; frameCase < 200; ++frameCase) {
        const RandomFrame f = randomFrame(random);
        SCOPED_TRACE(::testing::Message() << "case " << frameCase);
        TileLayout layout = makeLayout(f.layout);
        const TileLayout end = makeLayout(f.end);
        const TileLayout* endLayout = frameCase % 2 == 0 ? &end : nullptr;
        ImageWorld output = outputOfSize(f.width, f.height);

        Tiles expected;
        const ReferenceWalk reference{layout, endLayout, static_cast<double>(f.width),
                                      static_cast<double>(f.height),
                                      [&](std::int32_t c, std::int32_t r) {
                                          expected.emplace_back(c, r);
                                          return NoError;
                                      }};
        RecordingInput host;
        ASSERT_EQ(drawAllTiles(recordTile, &host.in, &layout, endLayout, &output), NoError);
        ASSERT_EQ(reference.frame(), NoError);
        EXPECT_EQ(host.recorder.tiles, expected);

        for (int w = 0; w < 8; ++w) {
            SCOPED_TRACE(::testing::Message() << "walker " << w);
            expected.clear();
            host.recorder.tiles.clear();
            ASSERT_EQ(walkers[w](recordTile, &host.in, &layout, endLayout, 0, 0, &output), NoError);
            ASSERT_EQ(reference.walk(static_cast<ReferenceWalk::Walker>(w), 0, 0), NoError);
            EXPECT_EQ(host.recorder.tiles, expected);
        }
    }
}

}  // namespace
}  // namespace quiltra
