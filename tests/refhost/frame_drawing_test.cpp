// The host records a render's drawing of its output and draws it later, on
// every core at once: against a module that does what cannot wait, and
// against the real module, whose pixels must be those of each call drawn as
// it was asked.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "refhost/error.h"
#include "refhost/host.h"
#include "refhost/parallel.h"
#include "test_images.h"

namespace refhost {
namespace {

constexpr const char* FaultyModulePath = FAULTY_MODULE_PATH;

// The faulty module's layer widths for its drawings (faulty_module.cpp).
constexpr std::int32_t DisposesAndReads = 7;
constexpr std::int32_t HookStops = 8;
constexpr std::int32_t RefusedTile = 9;
constexpr std::int32_t Overlapping = 10;
constexpr std::int32_t ReadsOutput = 11;
constexpr std::int32_t DrawsNewImage = 12;
constexpr std::int32_t PaintsOutput = 13;
constexpr std::int32_t WritesOutput = 14;
constexpr ErrorCode HookStopCode = 78;

RenderResult renderFaulty(Host& host, std::int32_t fault, bool record = true) {
    const Image layer(fault, 2);
    const Animation none;
    RenderRequest request{layer, 0, Rational{24, 1}, 0.0, Quality::High, none};
    request.recordOutput = record;
    return host.render(request);
}

// A source disposed of, the output copied and the output written by the
// module itself: each sees or leaves the pixels of the calls before it. The
// output is copied after the disposal has drawn the tile, or while it waits.
TEST(FrameDrawing, WhatCannotWaitIsDrawnFirst) {
    Host host = Host::open(FaultyModulePath);
    for (const std::int32_t fault : {DisposesAndReads, ReadsOutput}) {
        SCOPED_TRACE(fault);
        const Image out = renderFaulty(host, fault).image;
        const Pixel red{255, 200, 10, 20}, marker{255, 1, 2, 3}, clear{};
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t x = 0; x < 7; ++x) {
                SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
                const bool tile = x <= 1 || (x >= 3 && x <= 4);
                const Pixel want = x == 4 && y == 1 ? marker : (tile ? red : clear);
                EXPECT_EQ(out.pixel(x, y), want);
            }
        }
    }
    EXPECT_NO_THROW(host.close());
}

// The host keeps the images a render disposed of for the next render's
// newImage of their size: kept or new, an image starts transparent black.
TEST(FrameDrawing, ANewImageIsClearWhateverTheOneItReusesHeld) {
    Host host = Host::open(FaultyModulePath);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Fills a 2 x 2 image red, draws it and disposes of it.
        EXPECT_NE(renderFaulty(host, Overlapping).image.pixel(0, 0), Pixel{});
        const Image out = renderFaulty(host, DrawsNewImage).image;
        for (std::int32_t x = 0; x < 2; ++x) EXPECT_EQ(out.pixel(x, 0), Pixel{});
    }
}

// Only a tile's first drawing onto pixels still clear may be a copy: where
// tiles overlap, the later ones add as they did, also when drawn in a
// drawing of their own after the one that cleared the output.
TEST(FrameDrawing, OverlappingTilesAddInOrder) {
    Host host = Host::open(FaultyModulePath);
    const Image recorded = renderFaulty(host, Overlapping).image;
    const Image asked = renderFaulty(host, Overlapping, false).image;
    EXPECT_EQ(test::compare(recorded, asked).pixels, 0);
    EXPECT_NE(recorded.pixel(0, 0), recorded.pixel(1, 0));
    EXPECT_EQ(recorded.pixel(0, 0), recorded.pixel(3, 0));
    EXPECT_NO_THROW(host.close());
}

// Pixels of the output written by a call the host does not record are no
// longer clear: a tile drawn onto them later adds to them.
// So are pixels the module writes itself once it has asked whether to stop.
TEST(FrameDrawing, ATileOntoOutputPaintedBetweenDrawingsAddsToThePaint) {
    Host host = Host::open(FaultyModulePath);
    for (const std::int32_t fault : {PaintsOutput, WritesOutput}) {
        SCOPED_TRACE(fault);
        const Image recorded = renderFaulty(host, fault).image;
        const Image asked = renderFaulty(host, fault, false).image;
        EXPECT_EQ(test::compare(recorded, asked).pixels, 0);
        EXPECT_NE(recorded.pixel(0, 0), recorded.pixel(3, 0));
    }
    EXPECT_NO_THROW(host.close());
}

// A code found while drawing comes back from the call the module is in, as
// the code of the hook installed at the tile's call; a call refused is
// refused at once, by its own code.
TEST(FrameDrawing, ErrorsComeBackAsTheCodesOfTheirCalls) {
    struct Case {
        std::int32_t fault;
        ErrorCode code;
    };
    const Case cases[] = {{HookStops, HookStopCode}, {RefusedTile, HostErrorUnknownTransferMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Host host = Host::open(FaultyModulePath);
        try {
            renderFaulty(host, c.fault);
            ADD_FAILURE() << "the render succeeded";
        } catch (const Cancelled& e) {
            ADD_FAILURE() << "reported as a cancellation: " << e.what();
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(describeErrorCode(c.code)), std::string::npos) << message;
            EXPECT_EQ(message.find("leaked"), std::string::npos) << message;
        }
        EXPECT_NO_THROW(host.close());
    }
}

using namespace test;

// Every kind of frame the module draws, recorded and drawn band by band on
// one and on every thread, against each call drawn as it came.
TEST_F(ModuleTest, TheRecordedDrawingIsEachCallDrawnAsItCame) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        double tileWidth, tileHeight, output;  // percent
        Point2 centre, centreAtNext;
        bool mirror;
        double shutter, phase;
        RowOrder order = RowOrder::TopDown;
        Quality quality = Quality::High;
    };
    const Case cases[] = {
        {"whole pixels", 160, 90, 25, 25, 200, {80, 45}, {80, 45}, false, 0, 0},
        {"whole pixels mirrored", 160, 90, 25, 25, 200, {80, 45}, {80, 45}, true, 0, 0},
        {"fractional", 161, 91, 25.07, 25.06, 200, {80.3, 45.7}, {80.3, 45.7}, false, 0, 0},
        {"fractional mirrored, blurred",
         161,
         91,
         25.07,
         25.06,
         200,
         {80.3, 45.7},
         {90.3, 50.7},
         true,
         180,
         0},
        {"phase, edges faded", 120, 80, 31.3, 27.1, 173.3, {60.2, 40.9}, {60.2, 40.9}, true, 0, 37},
        {"bottom-up, draft",
         160,
         90,
         22,
         30,
         150,
         {81, 44},
         {85, 41},
         true,
         90,
         0,
         RowOrder::BottomUp,
         Quality::Draft},
        // More tiles than one recording holds.
        {"tiny tiles", 200, 150, 1, 1, 200, {100.5, 75.5}, {100.5, 75.5}, false, 0, 0},
        {"shrunk output", 160, 90, 40, 40, 50, {80, 45}, {80, 45}, false, 0, 0},
        // Bands enough for every thread to take many, unevenly costly.
        {"1080p, whole pixels mirrored", 960, 540, 25, 25, 200, {480, 270}, {480, 270}, true, 0, 0},
        {"1080p, fractional mirrored, blurred",
         961,
         541,
         25.07,
         25.06,
         200,
         {480.3, 270.7},
         {500.3, 280.7},
         true,
         180,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image layer = noiseImage(c.width, c.height, 21);
        Animation a;
        a.set(TileCenter, ControlTrack({Keyframe{0, c.centre}, Keyframe{1, c.centreAtNext}}));
        a.setConstant(TileWidth, c.tileWidth);
        a.setConstant(TileHeight, c.tileHeight);
        a.setConstant(OutputWidth, c.output);
        a.setConstant(OutputHeight, c.output);
        a.setConstant(MirrorEdges, c.mirror);
        a.setConstant(Phase, c.phase);
        RenderRequest request{layer, 0, Rational{24, 1}, c.shutter, c.quality, a, nullptr, c.order};
        request.recordOutput = false;
        const Image asked = host().render(request).image;
        request.recordOutput = true;
        RenderStats alone;
        // 16 threads in an arena of their own, whatever the machine: a
        // costly band is then cut into pieces that the threads share.
        for (const int threads : {1, 0, 16}) {
            SCOPED_TRACE(threads);
            const ParallelLimit limit(threads);
            tbb::task_arena arena(threads == 16 ? 16 : tbb::task_arena::automatic);
            arena.execute([&] {
                const RenderResult r = host().render(request);
                EXPECT_EQ(compare(r.image, asked).pixels, 0);
                // The module's row hooks: once a band, however it is drawn.
                if (threads == 1) alone = r.stats;
                EXPECT_EQ(r.stats.interruptHookCalls, alone.interruptHookCalls);
                EXPECT_EQ(r.stats.transformHookCalls, alone.transformHookCalls);
            });
        }
    }
}

// Progress, as the client sees it: never going back. With its tiles
// recorded, they fill no more than the first half and the drawing the rest,
// ending full; a frame of too many tiles to record, drawn as asked after
// its first, goes by its tiles.
class Recorder : public ProgressClient {
  public:
    void progress(std::int32_t done, std::int32_t total) override {
        reports.emplace_back(done, total);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
};

TEST_F(ModuleTest, ProgressFollowsTheDrawing) {
    struct Case {
        double tileSize;  // percent
        bool recorded;
    };
    for (const Case& c : {Case{20.0, true}, Case{1.0, false}}) {
        SCOPED_TRACE(c.tileSize);
        const Image layer = noiseImage(160, 90, 22);
        Animation a;
        a.setConstant(TileWidth, c.tileSize);
        a.setConstant(TileHeight, c.tileSize);
        a.setConstant(OutputWidth, 200.0);
        a.setConstant(OutputHeight, 200.0);
        Recorder recorder;
        const RenderResult r =
            render(layer, a, 0.0, 0, RowOrder::TopDown, Quality::High, &recorder);
        const auto& reports = recorder.reports;
        ASSERT_GT(reports.size(), 2u);
        double last = 0.0;
        std::size_t half = 0;  // reports short of half way
        for (const auto& [done, total] : reports) {
            ASSERT_GT(total, 0);
            const double f = static_cast<double>(done) / total;
            EXPECT_GE(f, last);
            EXPECT_LE(f, 1.0);
            if (f < 0.5) ++half;
            last = f;
        }
        if (c.recorded) {
            // One a tile reported by the module; the drawing after.
            EXPECT_EQ(half, static_cast<std::size_t>(r.stats.progressReports));
            EXPECT_EQ(reports.back().first, reports.back().second);
            EXPECT_GT(reports.size(), half + 1);
        } else {
            EXPECT_GT(last, 0.9);
        }
    }
}

// A client that stops the render while its drawing is drawn.
class StopWhenDrawing : public ProgressClient {
  public:
    void progress(std::int32_t done, std::int32_t total) override {
        drawing = drawing || 2 * done > total;
    }
    bool shouldAbort() override { return drawing; }
    bool drawing = false;
};

TEST_F(ModuleTest, AStopWhileDrawingCancelsTheRender) {
    const Image layer = noiseImage(160, 90, 23);
    Animation a;
    a.setConstant(TileWidth, 20.0);
    a.setConstant(TileHeight, 20.0);
    a.setConstant(OutputWidth, 300.0);
    a.setConstant(OutputHeight, 300.0);
    StopWhenDrawing stop;
    // Cancelled, not an error: the module gave back everything it held.
    EXPECT_THROW(render(layer, a, 180.0, 0, RowOrder::TopDown, Quality::High, &stop), Cancelled);
    EXPECT_TRUE(stop.drawing);
}

}  // namespace
}  // namespace refhost
