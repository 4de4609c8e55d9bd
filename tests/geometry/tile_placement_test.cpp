// Tile position and phase: the reduction of the phase, the placement of odd
// rows and columns, the shutter-end position through the adjusted indices,
// and the prepared bounds that the walk uses.
#include "geometry/tile_placement.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "walk_reference.h"

namespace quiltra {
namespace {

using test::LayoutSpec;
using test::makeLayout;

struct PhaseCase {
    double phase;
    double reduced;
    std::int32_t wrapCount;
};

// 180 and its odd multiples all end at +180, from either side.
const PhaseCase PhaseCases[] = {
    {0, 0, 0},
    {90, 90, 0},
    {-90, -90, 0},
    {180, 180, 0},
    {-180, 180, 1},
    {200, -160, -1},
    {-200, 160, 1},
    {360, 0, -1},
    {540, 180, -1},
    {-540, 180, 2},
    {32768, 8, -91},
    {-32768, -8, 91},
    {180 - 1.0 / 65536, 180 - 1.0 / 65536, 0},
    {-180 + 1.0 / 65536, -180 + 1.0 / 65536, 0},
};

TEST(TilePlacement, ReducePhase) {
    for (const PhaseCase& c : PhaseCases) {
        SCOPED_TRACE(c.phase);
        const ReducedPhase r = reducePhase(c.phase);
        EXPECT_EQ(r.phase, c.reduced);
        EXPECT_EQ(r.wrapCount, c.wrapCount);
    }
}

bool odd(std::int32_t i) { return i % 2 != 0; }

// Tiles 360 pixels on a side make the shift of an odd row or column equal to
// the reduced phase in pixels, so every expected position is exact.
TEST(TilePlacement, OddRowsOrColumnsShiftByTheReducedPhase) {
    const std::int32_t indices[] = {-3, -2, -1, 0, 1, 2, 3};
    for (const PhaseCase& c : PhaseCases) {
        for (const bool horizontal : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "phase " << c.phase << " horizontal " << horizontal);
            const TileLayout layout = makeLayout({.originX = 10,
                                                  .originY = 20,
                                                  .tileWidth = 360,
                                                  .tileHeight = 360,
                                                  .phase = c.phase,
                                                  .horizontalPhaseShift = horizontal});
            for (const std::int32_t column : indices) {
                for (const std::int32_t row : indices) {
                    const TilePlacement p = placeTile(layout, column, row);
                    const bool shifted = horizontal ? odd(row) : odd(column);
                    const double shift = shifted ? c.reduced : 0.0;
                    const std::int32_t wrap = shifted ? c.wrapCount : 0;
                    EXPECT_EQ(p.x, 360.0 * column + 10 + (horizontal ? shift : 0.0));
                    EXPECT_EQ(p.y, 360.0 * row + 20 + (horizontal ? 0.0 : shift));
                    EXPECT_EQ(p.adjustedColumn, column + (horizontal ? wrap : 0));
                    EXPECT_EQ(p.adjustedRow, row + (horizontal ? 0 : wrap));
                }
            }
        }
    }
}

// Unequal tile sides show a shift taken along the wrong axis's size.
TEST(TilePlacement, RectangularTiles) {
    struct Case {
        bool horizontal;
        std::int32_t column;
        std::int32_t row;
        double x;
        double y;
    };
    const Case cases[] = {
        {true, 0, 1, 35, 70},     {true, 0, -1, 35, -30},    {true, 3, 2, 310, 120},
        {false, 1, 0, 110, 32.5}, {false, -1, 0, -90, 32.5}, {false, 2, 0, 210, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.horizontal << " (" << c.column << ", " << c.row << ")");
        const TileLayout layout = makeLayout({.originX = 10,
                                              .originY = 20,
                                              .tileWidth = 100,
                                              .tileHeight = 50,
                                              .phase = 90,
                                              .horizontalPhaseShift = c.horizontal});
        const TilePlacement p = placeTile(layout, c.column, c.row);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.adjustedColumn, c.column);
        EXPECT_EQ(p.adjustedRow, c.row);
    }
}

// The whole turns taken out by placeTile come back through the adjusted
// indices, so an unchanged layout puts every tile where it already is.
TEST(TilePlacement, EndLayoutEqualToCurrentKeepsEveryTile) {
    for (const PhaseCase& c : PhaseCases) {
        for (const bool horizontal : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "phase " << c.phase << " horizontal " << horizontal);
            const TileLayout layout = makeLayout({.originX = -5,
                                                  .originY = 7,
                                                  .tileWidth = 360,
                                                  .tileHeight = 360,
                                                  .phase = c.phase,
                                                  .horizontalPhaseShift = horizontal});
            for (std::int32_t column = -3; column <= 3; ++column) {
                for (std::int32_t row = -3; row <= 3; ++row) {
                    const TilePlacement p = placeTile(layout, column, row);
                    const TilePoint end = placeTileAtEnd(layout, p.adjustedColumn, p.adjustedRow);
                    EXPECT_EQ(end.x, p.x);
                    EXPECT_EQ(end.y, p.y);
                    const TileBounds b = tileBounds(layout, &layout, column, row);
                    EXPECT_EQ(b.left, p.x);
                    EXPECT_EQ(b.top, p.y);
                    EXPECT_EQ(b.right, p.x + 360);
                    EXPECT_EQ(b.bottom, p.y + 360);
                }
            }
        }
    }
}

// A phase that grows by one turn over the shutter interval carries a shifted
// tile one whole tile on, instead of jumping back to where it started.
TEST(TilePlacement, EndPhaseOneTurnAheadSpansTwoTiles) {
    struct Case {
        double phase;
        double endPhase;
    };
    const Case cases[] = {{0, 360}, {360, 720}, {-180, 180}, {90, 450}};
    for (const Case& c : cases) {
        for (const bool horizontal : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << c.phase << " to " << c.endPhase << " horizontal " << horizontal);
            const LayoutSpec spec{.originX = 3,
                                  .originY = 4,
                                  .tileWidth = 100,
                                  .tileHeight = 40,
                                  .phase = c.phase,
                                  .horizontalPhaseShift = horizontal};
            LayoutSpec endSpec = spec;
            endSpec.phase = c.endPhase;
            const TileLayout layout = makeLayout(spec);
            const TileLayout end = makeLayout(endSpec);
            for (std::int32_t column = -2; column <= 2; ++column) {
                for (std::int32_t row = -2; row <= 2; ++row) {
                    const TilePlacement p = placeTile(layout, column, row);
                    const TileBounds b = tileBounds(layout, &end, column, row);
                    const bool shifted = horizontal ? odd(row) : odd(column);
                    EXPECT_EQ(b.left, p.x);
                    EXPECT_EQ(b.top, p.y);
                    EXPECT_DOUBLE_EQ(b.right, p.x + (shifted && horizontal ? 200 : 100));
                    EXPECT_DOUBLE_EQ(b.bottom, p.y + (shifted && !horizontal ? 80 : 40));
                }
            }
        }
    }
}

// Current layout shifts rows, end layout shifts columns: the end shift follows
// the parity of the adjusted column, which already holds the wrap count.
TEST(TilePlacement, EndLayoutWithTheOtherShiftDirection) {
    const TileLayout layout = makeLayout(
        {.tileWidth = 100, .tileHeight = 40, .phase = 360, .horizontalPhaseShift = true});
    const TileLayout end = makeLayout(
        {.tileWidth = 100, .tileHeight = 40, .phase = 90, .horizontalPhaseShift = false});
    struct Case {
        std::int32_t column;
        std::int32_t row;
        std::int32_t adjustedColumn;
        TilePoint end;
        TileBounds bounds;
    };
    const Case cases[] = {
        {2, 1, 1, {100, 50}, {100, 40, 300, 90}},  // adjusted column odd: shifted down
        {1, 1, 0, {0, 40}, {0, 40, 200, 80}},      // column odd, adjusted even: not shifted
        {3, 0, 3, {300, 10}, {300, 0, 400, 50}},   // even row: no wrap, odd column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.column << ", " << c.row << ")");
        const TilePlacement p = placeTile(layout, c.column, c.row);
        EXPECT_EQ(p.adjustedColumn, c.adjustedColumn);
        const TilePoint e = placeTileAtEnd(end, p.adjustedColumn, p.adjustedRow);
        EXPECT_EQ(e.x, c.end.x);
        EXPECT_EQ(e.y, c.end.y);
        const TileBounds b = tileBounds(layout, &end, c.column, c.row);
        EXPECT_EQ(b.left, c.bounds.left);
        EXPECT_EQ(b.top, c.bounds.top);
        EXPECT_EQ(b.right, c.bounds.right);
        EXPECT_EQ(b.bottom, c.bounds.bottom);
    }
}

// A product rounded on its own, as the placement's steps define it; the
// volatile keeps the test itself from fusing it into the following sum.
double rounded(double product) {
    volatile double stored = product;
    return stored;
}

// Each corner is a product, rounded, then a sum. A build that fuses the two
// into one multiply-add moves these corners by a unit in the last place,
// which is enough to make a tile the walk finds visible differ from the one
// compositing draws.
TEST(TilePlacement, EachProductIsRoundedBeforeItIsAdded) {
    struct Case {
        std::int32_t column;
        std::int32_t row;
        double tileWidth;
        double originX;
        double phase;
    };
    // Found by search: in each, the fused and the stepwise grid position
    // differ, and in the odd rows the shifted corner as well.
    const Case cases[] = {
        {7, 0, 1.3, -9.1, 0.0},
        {-7, 1, 1.3, 2.2, 100.0},
        {-5, 3, 1.1, 2.2, 33.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.column << ", " << c.row << ")");
        const TileLayout layout = makeLayout({.originX = c.originX,
                                              .tileWidth = c.tileWidth,
                                              .phase = c.phase,
                                              .horizontalPhaseShift = true});
        double x = rounded(static_cast<double>(c.column) * c.tileWidth) + c.originX;
        if (odd(c.row)) x = x + rounded((c.phase / 360.0) * c.tileWidth);
        EXPECT_EQ(placeTile(layout, c.column, c.row).x, x);
        EXPECT_EQ(tileBounds(layout, nullptr, c.column, c.row).left, x);
        EXPECT_EQ(preparedTileBounds(prepareBounds(layout, nullptr), c.column, c.row).left, x);
    }
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The walk's per-layout shortcut must give tileBounds' values bit for bit.
TEST(TilePlacement, PreparedBoundsEqualTileBoundsBitForBit) {
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<std::int32_t> rawPhase(-32768 * 65536, 32767 * 65536);
    std::uniform_int_distribution<std::int32_t> index(-40000, 40000);
    const auto randomSpec = [&] {
        LayoutSpec s;
        s.originX = (unit(random) - 0.5) * 2e5;
        s.originY = (unit(random) - 0.5) * 2e5;
        s.tileWidth = 1.0 + unit(random) * (unit(random) < 0.5 ? 3.0 : 3000.0);
        s.tileHeight = 1.0 + unit(random) * (unit(random) < 0.5 ? 3.0 : 3000.0);
        s.phase = rawPhase(random) * (1.0 / 65536.0);
        s.horizontalPhaseShift = unit(random) < 0.5;
        return s;
    };
    for (int layoutCase = 0; layoutCase < 200; ++layoutCase) {
        const TileLayout layout = makeLayout(randomSpec());
        const TileLayout end = makeLayout(randomSpec());
        const TileLayout* endLayout = layoutCase % 2 == 0 ? &end : nullptr;
        const PreparedBounds prepared = prepareBounds(layout, endLayout);
        for (int tile = 0; tile < 200; ++tile) {
            const std::int32_t column = tile < 25 ? tile % 5 - 2 : index(random);
            const std::int32_t row = tile < 25 ? tile / 5 - 2 : index(random);
            const TileBounds plain = tileBounds(layout, endLayout, column, row);
            const TileBounds fast = preparedTileBounds(prepared, column, row);
            ASSERT_TRUE(sameBits(plain.left, fast.left) && sameBits(plain.top, fast.top) &&
                        sameBits(plain.right, fast.right) && sameBits(plain.bottom, fast.bottom))
                << "layout " << layoutCase << " tile (" << column << ", " << row << ")";
        }
    }
}

}  // namespace
}  // namespace quiltra
