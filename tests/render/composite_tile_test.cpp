// Tile compositing: the matrices handed to the transform, the swap of entry 2
// of the effect record around it, the source choice and the progress report.
#include "render/composite_tile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "render/forward_to_entry1.h"
#include "tile_fixture.h"

namespace quiltra {
namespace {

using test::apply;
using test::endLayoutOf;
using test::LayoutShape;
using test::Point;
using test::TileFixture;

constexpr double Tolerance = 1e-9;

void expectPoint(const Point& actual, double x, double y) {
    EXPECT_NEAR(actual.x, x, Tolerance);
    EXPECT_NEAR(actual.y, y, Tolerance);
}

TEST(CompositeTile, InvalidLayoutIsRefusedWithNothingDone) {
    test::RecordingHost host;
    TileLayout layout{};
    const EffectHook before = host.effectRecord()->transformHook;
    EXPECT_EQ(compositeTile(host.in(), &layout, nullptr, 0, 0, host.output(8, 8)),
              ErrorInvalidLayout);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(host.effectRecord()->transformHook, before);
    EXPECT_EQ(layout.tilesDone, 0);
}

TEST(CompositeTile, SingleMatrixMapsTileImageOntoTileAndPassesHostArguments) {
    // 10.5 x 20 tile from a 10 x 20 image: the image is stretched by 1.05.
    TileFixture f({.originX = 3.0, .originY = 4.0, .tileWidth = 10.5, .tileHeight = 20.0});
    f.host.in()->quality = QualityDraft;
    const TileLayout end = endLayoutOf({.originX = 40.0, .tileWidth = 30.0});
    struct Case {
        const char* name;
        const TileLayout* endLayout;
        std::int32_t shutterAngle;
    };
    const Case cases[] = {
        {"no shutter-end layout", nullptr, 32768},
        {"shutter closed", &end, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.host.clearCalls();
        f.host.in()->shutterAngle = c.shutterAngle;
        const std::size_t before = f.host.transforms().size();
        ASSERT_EQ(compositeTile(f.host.in(), &f.layout, c.endLayout, 2, 1, f.output), NoError);
        ASSERT_EQ(f.host.transforms().size(), before + 1);
        EXPECT_EQ(f.host.countOf("pow"), 0);

        const test::TransformCall& t = f.host.transforms().back();
        ASSERT_EQ(t.matrixCount, 1);
        ASSERT_EQ(t.matrices.size(), 1u);
        // Tile (2, 1) lies at (2 x 10.5 + 3, 1 x 20 + 4).
        expectPoint(apply(t.matrices[0], 0, 0), 24.0, 24.0);
        expectPoint(apply(t.matrices[0], 10, 20), 34.5, 44.0);

        EXPECT_EQ(t.effectRef, f.host.in()->effectRef);
        EXPECT_EQ(t.quality, QualityDraft);
        EXPECT_EQ(t.modeFlags, 1u);
        EXPECT_EQ(t.field, 0);
        EXPECT_EQ(t.source, f.tileImage);
        ASSERT_TRUE(t.compositeMode.has_value());
        EXPECT_EQ(t.compositeMode->transferMode, 22);
        EXPECT_EQ(t.compositeMode->randomSeed, 0);
        EXPECT_EQ(t.compositeMode->opacity, 255);
        EXPECT_EQ(t.compositeMode->colorOnly, 0);
        EXPECT_EQ(t.compositeMode->opacity16, 32768);
        EXPECT_EQ(t.mask, nullptr);
        EXPECT_EQ(t.sourceToDestination, 1);
        ASSERT_TRUE(t.destinationRect.has_value());
        EXPECT_EQ(t.destinationRect->right, 64);
        EXPECT_EQ(t.destinationRect->bottom, 64);
        EXPECT_EQ(t.destination, f.output);
    }
}

TEST(CompositeTile, EqualShutterEndLayoutGivesSeventeenEqualMatrices) {
    const LayoutShape shape{.originX = -7.25,
                            .originY = 2.5,
                            .tileWidth = 12.5,
                            .tileHeight = 9.0,
                            .horizontalPhaseShift = true,
                            .phase = 200.0,
                            .layerOriginX = 3};
    TileFixture f(shape);
    const TileLayout end = endLayoutOf(shape);
    f.host.in()->shutterAngle = 65536;
    // Row 1 is shifted and its phase wraps: the end corner must come from the
    // adjusted column to coincide with the current one.
    ASSERT_EQ(compositeTile(f.host.in(), &f.layout, &end, -2, 1, f.output), NoError);

    const test::TransformCall& t = f.host.transforms().back();
    ASSERT_EQ(t.matrixCount, MaxTileMatrices);
    ASSERT_EQ(t.matrices.size(), 17u);
    for (std::size_t i = 1; i < t.matrices.size(); ++i) {
        SCOPED_TRACE(i);
        for (const Point p : {Point{0, 0}, Point{12, 9}}) {
            const Point m0 = apply(t.matrices[0], p.x, p.y);
            expectPoint(apply(t.matrices[i], p.x, p.y), m0.x, m0.y);
        }
    }
}

TEST(CompositeTile, BlurMatricesStepTowardsTheShutterEndPlacement) {
    // Current tile 100 x 50 at (10, 20); at the shutter end 200 x 75, its
    // corner 32 further right and 16 lower, with the layer 8 further left in
    // the output (which adds 8 to the corner's motion relative to the layer).
    TileFixture f({.originX = 10.0, .originY = 20.0, .tileWidth = 100.0, .tileHeight = 50.0}, 400,
                  400);
    const TileLayout end = endLayoutOf({.originX = 42.0,
                                        .originY = 36.0,
                                        .tileWidth = 200.0,
                                        .tileHeight = 75.0,
                                        .layerOriginX = -8});
    f.host.in()->shutterAngle = 32768;  // f = 0.5
    ASSERT_EQ(compositeTile(f.host.in(), &f.layout, &end, 0, 0, f.output), NoError);

    const std::vector<test::Call> pows = f.host.callsOf("pow");
    ASSERT_EQ(pows.size(), 2u);
    EXPECT_DOUBLE_EQ(pows[0].numbers[0], 1.5);  // (200 - 100) x 0.5 + 100, over 100
    EXPECT_DOUBLE_EQ(pows[0].numbers[1], 0.0625);
    EXPECT_DOUBLE_EQ(pows[1].numbers[0], 1.25);  // (75 - 50) x 0.5 + 50, over 50
    EXPECT_DOUBLE_EQ(pows[1].numbers[1], 0.0625);

    const test::TransformCall& t = f.host.transforms().back();
    ASSERT_EQ(t.matrices.size(), 17u);
    const double dtx = (8.0 + 32.0) * 0.5 / 16.0;
    const double dty = 16.0 * 0.5 / 16.0;
    for (std::size_t i = 0; i < t.matrices.size(); ++i) {
        SCOPED_TRACE(i);
        const double k = static_cast<double>(i);
        const double cornerX = 10.0 + k * dtx;
        const double cornerY = 20.0 + k * dty;
        expectPoint(apply(t.matrices[i], 0, 0), cornerX, cornerY);
        expectPoint(apply(t.matrices[i], 100, 50), cornerX + 100.0 * std::pow(1.5, k / 16.0),
                    cornerY + 50.0 * std::pow(1.25, k / 16.0));
    }
    // The last step draws the tile half-way to its shutter-end size.
    const Point left = apply(t.matrices[16], 0, 0);
    const Point right = apply(t.matrices[16], 100, 50);
    EXPECT_NEAR(right.x - left.x, 150.0, 1e-9);
    EXPECT_NEAR(right.y - left.y, 62.5, 1e-9);
}

// Sizes, origins and a shutter fraction that are not binary fractions,
// chosen so that another grouping of the same operations (the sums of the
// motion, the size ratio, a product in place of the running sum) shows in
// the last bits of the matrices.
TEST(CompositeTile, BlurStepsFollowTheDefinitionBitForBit) {
    TileFixture f({.originX = 0.1,
                   .originY = -1.3,
                   .tileWidth = 10.3,
                   .tileHeight = 7.9,
                   .layerOriginX = 2,
                   .layerOriginY = 5},
                  400, 400);
    const TileLayout end = endLayoutOf({.originX = 5.3,
                                        .originY = 2.9,
                                        .tileWidth = 13.7,
                                        .tileHeight = 13.7,
                                        .layerOriginX = 8,
                                        .layerOriginY = -2});
    f.host.in()->shutterAngle = 19661;
    ASSERT_EQ(compositeTile(f.host.in(), &f.layout, &end, 0, 0, f.output), NoError);

    const double fraction = 19661 / 65536.0;
    const std::vector<test::Call> pows = f.host.callsOf("pow");
    ASSERT_EQ(pows.size(), 2u);
    EXPECT_EQ(pows[0].numbers[0], ((13.7 - 10.3) * fraction + 10.3) / 10.3);
    EXPECT_EQ(pows[1].numbers[0], ((13.7 - 7.9) * fraction + 7.9) / 7.9);

    // The corner of matrix i is the running sum of i steps, each step the
    // corner's motion relative to the layer, scaled by the fraction and 1/16:
    // the layer's shift first, then the end corner added, then the corner
    // taken off.
    double tx = 0.1;
    double ty = -1.3;
    const double dtx = ((static_cast<double>(2 - 8) + 5.3) - tx) * fraction * 0.0625;
    const double dty = ((static_cast<double>(5 - -2) + 2.9) - ty) * fraction * 0.0625;
    const test::TransformCall& t = f.host.transforms().back();
    ASSERT_EQ(t.matrices.size(), 17u);
    for (std::size_t i = 0; i < t.matrices.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            tx += dtx;
            ty += dty;
        }
        const Point corner = apply(t.matrices[i], 0, 0);
        EXPECT_EQ(corner.x, tx);
        EXPECT_EQ(corner.y, ty);
    }
}

TEST(CompositeTile, EntryTwoHoldsTheForwarderOnlyDuringTheTransform) {
    TileFixture f;
    const EffectHook hostHook = f.host.effectRecord()->transformHook;
    // The host calls entry 2 from inside its transform; the module's
    // forwarder must reach entry 1 with the same arguments.
    f.host.setCallTransformHook(true, 3, 7);

    ASSERT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, 0, 0, f.output), NoError);
    EXPECT_EQ(f.host.effectRecord()->transformHook, hostHook);
    ASSERT_EQ(f.host.transforms().size(), 1u);
    EXPECT_NE(f.host.transforms()[0].transformHook, hostHook);
    EXPECT_EQ(f.host.transforms()[0].transformHook, &forwardToEntry1);
    ASSERT_EQ(f.host.interrupts().size(), 1u);
    EXPECT_EQ(f.host.interrupts()[0].effectRef, f.host.in()->effectRef);
    EXPECT_EQ(f.host.interrupts()[0].done, 3);
    EXPECT_EQ(f.host.interrupts()[0].total, 7);
    EXPECT_EQ(f.layout.tilesDone, 1);

    struct Failure {
        const char* name;
        const char* op;
    };
    const Failure failures[] = {
        {"transform fails", "transformImage"},
        {"entry 1 asks to stop inside the transform", "interruptHook"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        f.host.failAll(failure.op, 41);
        EXPECT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, 0, 0, f.output), 41);
        EXPECT_EQ(f.host.effectRecord()->transformHook, hostHook);
        EXPECT_EQ(f.layout.tilesDone, 1);  // not counted
        f.host.failAll(failure.op, NoError);
    }
}

TEST(CompositeTile, ReportsProgressBelowTheTotalAndAsksToAbortFromIt) {
    struct Case {
        std::int32_t tilesTotal;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, {"abortCheck", "abortCheck", "abortCheck"}},
        {3, {"reportProgress", "reportProgress", "abortCheck"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tilesTotal);
        TileFixture f;
        f.layout.tilesTotal = c.tilesTotal;
        std::vector<std::string> seen;
        for (int tile = 0; tile < 3; ++tile) {
            f.host.clearCalls();
            ASSERT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, tile, 0, f.output), NoError);
            ASSERT_EQ(f.host.callNames().size(), 2u);
            EXPECT_EQ(f.host.callNames()[0], "transformImage");
            const test::Call& last = f.host.calls().back();
            seen.push_back(last.op);
            if (last.op == "reportProgress") {
                EXPECT_EQ(last.ints, (std::vector<std::int64_t>{tile + 1, c.tilesTotal}));
            }
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(f.layout.tilesDone, 3);
    }
}

TEST(CompositeTile, HostRequestToStopIsReturnedAfterTheTileIsCounted) {
    for (const char* op : {"reportProgress", "abortCheck"}) {
        SCOPED_TRACE(op);
        TileFixture f;
        f.layout.tilesTotal = std::string(op) == "reportProgress" ? 10 : 0;
        f.host.failAll(op, 29);
        EXPECT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, 0, 0, f.output), 29);
        EXPECT_EQ(f.host.transforms().size(), 1u);
        EXPECT_EQ(f.layout.tilesDone, 1);
    }
}

TEST(CompositeTile, MirroredSourceFollowsTheWrappedIndices) {
    // Phase 360 leaves odd rows in place, but column 0 of an odd row is the
    // tile that started at column -1: odd column and odd row.
    TileFixture f({.horizontalPhaseShift = true, .mirrorEdges = true, .phase = 360.0});
    struct Case {
        std::int32_t column;
        std::int32_t row;
        const ImageWorld* expected;
    };
    const Case cases[] = {
        {0, 0, f.tileImage},
        {0, 1, &f.flippedBoth},
        {-1, 1, &f.flippedTopBottom},
        {1, 0, &f.flippedLeftRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.column << ", " << c.row << ")");
        ASSERT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, c.column, c.row, f.output),
                  NoError);
        EXPECT_EQ(f.host.transforms().back().source, c.expected);
    }
}

TEST(CompositeTile, FailingMirroredCopyStopsBeforeTheTransform) {
    TileFixture f({.mirrorEdges = true});
    const EffectHook hostHook = f.host.effectRecord()->transformHook;
    f.host.failOn("newImage", 1, 61);
    EXPECT_EQ(compositeTile(f.host.in(), &f.layout, nullptr, 1, 0, f.output), 61);
    EXPECT_EQ(f.host.countOf("transformImage"), 0);
    EXPECT_EQ(f.host.effectRecord()->transformHook, hostHook);
    EXPECT_EQ(f.layout.tilesDone, 0);
}

}  // namespace
}  // namespace quiltra
