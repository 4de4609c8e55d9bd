// Whole frames through the module: the output against plain definitions of
// tiling, seamless coverage, motion blur, and the host's accounting.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "refhost/error.h"
#include "test_images.h"

namespace refhost {
namespace {

using namespace refhost::test;

// Renders whole frames through the host shared by the ModuleTest fixture and checks them pixel by
// pixel. The expected picture comes from tiled(), a definition in integer arithmetic built on
// floorMod and floorDiv, or from a second render that must agree. Each test sets its controls on
// an Animation, passes it to render with a generated layer, and compares the result. Later tests
// cover reused memory, hook counts, threads, cancelling, frame set-up and refusals. floorMod
// expects a positive m and returns a value from 0 to m - 1, also for negative a.
std::int32_t floorMod(std::int32_t a, std::int32_t m) { return ((a % m) + m) % m; }
// Rounds towards minus infinity, where plain division rounds towards zero. For a = -1 and m = 16
// the remainder is 15 and the result (-1 - 15) / 16 = -1, so the tile left of the origin is column
// -1 and not a second column 0.
std::int32_t floorDiv(std::int32_t a, std::int32_t m) { return (a - floorMod(a, m)) / m; }

// The periodic tiling of tile with corner (ox, oy): odd rows shifted by
// rowShift when shiftRows, else odd columns by columnShift; with mirror,
// odd columns flipped left to right and odd rows top to bottom.
Pixel tiled(const Image& tile, std::int32_t x, std::int32_t y, std::int32_t ox, std::int32_t oy,
            bool mirror, bool shiftRows, std::int32_t shift) {
    const std::int32_t tw = tile.width(), th = tile.height();
    std::int32_t dx = x - ox, dy = y - oy;
    // Compared with != 0 because -1 % 2 is -1 in C++; a test for 1 would miss the odd rows above
    // the origin.
    if (shiftRows && floorDiv(dy, th) % 2 != 0) dx -= shift;
    if (!shiftRows && floorDiv(dx, tw) % 2 != 0) dy -= shift;
    // Taken after the shift, so mirroring follows the shifted tiles. With a 16 x 10 tile at (16,
    // 10) and a row shift of 4, output pixel (0, 0) has dy = -10, row -1, which is odd; dx goes
    // from -16 to -20, giving column -2 and u = 12.
    const std::int32_t col = floorDiv(dx, tw), row = floorDiv(dy, th);
    std::int32_t u = floorMod(dx, tw), v = floorMod(dy, th);
    if (mirror && col % 2 != 0) u = tw - 1 - u;
    if (mirror && row % 2 != 0) v = th - 1 - v;
    return tile.pixel(u, v);
}

TEST_F(ModuleTest, FullSizeTileAndOutputGiveTheInputBack) {
    // Both sizes are odd and no control is set, so the defaults of 100 % must reproduce the layer
    // exactly in either row order.
    for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
        SCOPED_TRACE(int(order));
        const Image layer = noiseImage(37, 23, 2, 1, order);
        const RenderResult r = render(layer, Animation{}, 0.0, 0, order);
        // The size is asserted first because compare walks the first image's size and reads the
        // second at the same coordinates.
        ASSERT_EQ(r.image.width(), 37);
        ASSERT_EQ(r.image.height(), 23);
        EXPECT_EQ(r.originX, 0);
        EXPECT_EQ(r.originY, 0);
        EXPECT_EQ(compare(r.image, layer).pixels, 0);
    }
}

TEST_F(ModuleTest, WholePixelLayoutsTileTheLayerPeriodically) {
    // Layer 16 x 10 at tile 100 %, output 300 %: the layer's origin in the
    // output is (16, 10), so tile (0, 0) has its corner at centre - size/2
    // + (16, 10).
    const Image layer = noiseImage(16, 10, 7);
    struct Case {
        Point2 centre;
        bool mirror;
        bool shiftRows;
        double phase;
        std::int32_t shift;  // in pixels, from the phase
    };
    // The shift is phase / 360 of the tile's length along the shift: 90 degrees of width 16 is 4,
    // -45 is -2. With shiftRows false the columns move, so 36 degrees counts against height 10 and
    // gives 1.
    const Case cases[] = {{{8, 5}, false, true, 0, 0},   {{5, 3}, false, true, 0, 0},
                          {{5, 3}, true, true, 0, 0},    {{0, 10}, true, true, 0, 0},
                          {{8, 5}, false, true, 90, 4},  {{5, 3}, true, true, 180, 8},
                          {{3, 2}, false, false, 36, 1}, {{8, 5}, false, true, -45, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "centre " << c.centre.x << "," << c.centre.y << " mirror " << c.mirror
                     << " phase " << c.phase << " rows " << c.shiftRows);
        Animation a;
        a.setConstant(TileCenter, c.centre);
        a.setConstant(OutputWidth, 300.0);
        a.setConstant(OutputHeight, 300.0);
        a.setConstant(MirrorEdges, c.mirror);
        a.setConstant(Phase, c.phase);
        a.setConstant(HorizontalPhaseShift, c.shiftRows);
        const RenderResult r = render(layer, a);
        // 300 % of 16 x 10.
        ASSERT_EQ(r.image.width(), 48);
        ASSERT_EQ(r.image.height(), 30);
        // Half the tile is 8 x 5. Centre (5, 3) therefore puts the corner at 5 - 8 + 16 = 13 and 3
        // - 5 + 10 = 8, whole pixels that need no resampling, which is why exact equality can be
        // demanded.
        const auto ox = static_cast<std::int32_t>(c.centre.x) - 8 + 16;
        const auto oy = static_cast<std::int32_t>(c.centre.y) - 5 + 10;
        for (std::int32_t y = 0; y < 30; ++y) {
            for (std::int32_t x = 0; x < 48; ++x) {
                ASSERT_EQ(r.image.pixel(x, y),
                          tiled(layer, x, y, ox, oy, c.mirror, c.shiftRows, c.shift))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(ModuleTest, ScaledWholePixelTilesRepeatTheCentreTile) {
    // Tile 50 % of 40 x 24 is 20 x 12; its content is the host's resample,
    // so the reference tile is the centre tile as drawn, and every other
    // tile must repeat it (or its mirror image) exactly.
    const Image layer = noiseImage(40, 24, 8);
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        Animation a;
        a.setConstant(TileWidth, 50.0);
        a.setConstant(TileHeight, 50.0);
        a.setConstant(TileCenter, Point2{14, 9});
        a.setConstant(OutputWidth, 200.0);
        a.setConstant(OutputHeight, 200.0);
        a.setConstant(MirrorEdges, mirror);
        const RenderResult r = render(layer, a);
        ASSERT_EQ(r.image.width(), 80);
        // Centre minus half the tile plus the layer's origin in the output. An 80 x 48 output
        // leaves margins of 20 and 12 around the 40 x 24 layer, so the centre tile starts at (24,
        // 15).
        const std::int32_t ox = 14 - 10 + 20, oy = 9 - 6 + 12;
        // The centre tile is column 0, row 0 of the grid, so it is never flipped and can serve as
        // reference with mirroring on as well.
        Image tile(20, 12);
        for (std::int32_t y = 0; y < 12; ++y) {
            for (std::int32_t x = 0; x < 20; ++x)
                tile.setPixel(x, y, r.image.pixel(ox + x, oy + y));
        }
        // The tile is the layer reduced: its corner matches the layer's corner area.
        EXPECT_NEAR(tile.pixel(0, 0).a, (layer.pixel(0, 0).a + layer.pixel(1, 1).a) / 2.0, 100);
        for (std::int32_t y = 0; y < r.image.height(); ++y) {
            for (std::int32_t x = 0; x < r.image.width(); ++x) {
                // With a shift of 0 it makes no difference whether rows or columns are named as
                // the shifted ones.
                ASSERT_EQ(r.image.pixel(x, y), tiled(tile, x, y, ox, oy, mirror, true, 0))
                    << x << "," << y;
            }
        }
    }
}

TEST_F(ModuleTest, FractionalLayoutsOnAnOpaqueLayerHaveNoSeams) {
    // A minimum alpha of 255 makes the whole layer opaque, so a gap or a soft joint between tiles
    // shows up as alpha below 255.
    const Image layer = noiseImage(101, 67, 5, 255);
    struct Case {
        double tileW, tileH;
        std::optional<Point2> centre;
        double outW, outH;
        double phase;
        bool shiftRows, mirror;
        double shutter;
        Quality quality;
    };
    // Sizes, centres and phases are chosen off the pixel grid. The cases also vary the shifted
    // axis, mirroring, output size, Draft quality and an open shutter. Without a centre the
    // control stays at its default.
    const Case cases[] = {
        {33.3, 41.7, std::nullopt, 100, 100, 0, true, false, 0, Quality::High},
        {12.34, 17.5, Point2{40.3, 22.9}, 100, 100, 37, true, false, 0, Quality::High},
        {12.34, 17.5, Point2{40.3, 22.9}, 100, 100, -71.5, false, false, 0, Quality::High},
        {25.5, 30.1, Point2{10.7, 60.2}, 150, 130, -123, false, true, 0, Quality::High},
        {7.77, 9.1, std::nullopt, 250, 180.5, 200, true, true, 0, Quality::Draft},
        {19.9, 23.3, Point2{50.25, 33.75}, 120, 100, 10, true, false, 180, Quality::High},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tile " << c.tileW << " x " << c.tileH << " output "
                                          << c.outW << " x " << c.outH << " phase " << c.phase);
        Animation a;
        a.setConstant(TileWidth, c.tileW);
        a.setConstant(TileHeight, c.tileH);
        if (c.centre) a.setConstant(TileCenter, *c.centre);
        a.setConstant(OutputWidth, c.outW);
        a.setConstant(OutputHeight, c.outH);
        a.setConstant(Phase, c.phase);
        a.setConstant(HorizontalPhaseShift, c.shiftRows);
        a.setConstant(MirrorEdges, c.mirror);
        const RenderResult r = render(layer, a, c.shutter, 0, RowOrder::TopDown, c.quality);
        const Image& out = r.image;
        // Only the first and last rows and columns may be faded, and only
        // where the exact output's edge falls inside a pixel.
        const bool fadeX = std::abs(std::round(101 * c.outW / 100) - 101 * c.outW / 100) > 1e-9 ||
                           (static_cast<std::int64_t>(std::round(101 * c.outW / 100)) - 101) % 2;
        // An edge falls inside a pixel when the exact length is fractional, as 67 * 130 / 100 =
        // 87.1, or when the surplus over the layer is odd and leaves half a pixel on each side. At
        // 100 % the surplus is 0 and nothing may fade. The 1e-9 absorbs floating-point error.
        const bool fadeY = std::abs(std::round(67 * c.outH / 100) - 67 * c.outH / 100) > 1e-9 ||
                           (static_cast<std::int64_t>(std::round(67 * c.outH / 100)) - 67) % 2;
        // Leaves out one row or column at each faded edge; everything inside must be fully opaque.
        const std::int32_t x0 = fadeX ? 1 : 0, y0 = fadeY ? 1 : 0;
        for (std::int32_t y = y0; y < out.height() - y0; ++y) {
            for (std::int32_t x = x0; x < out.width() - x0; ++x) {
                ASSERT_EQ(out.pixel(x, y).a, 255) << x << "," << y;
            }
        }
    }
}

TEST_F(ModuleTest, StillControlsUnderAnOpenShutterGiveTheUnblurredFrame) {
    const Image layer = noiseImage(60, 40, 9);
    Animation a;
    a.setConstant(TileWidth, 23.7);
    a.setConstant(TileHeight, 31.3);
    // Two keyframes with the same value: the track is animated in form but does not move, so this
    // also covers a track that has to be evaluated rather than a plain constant.
    a.set(TileCenter,
          ControlTrack({Keyframe{0, Point2{20.5, 11.25}}, Keyframe{5, Point2{20.5, 11.25}}}));
    a.setConstant(Phase, 33.0);
    a.setConstant(MirrorEdges, true);
    const RenderResult still = render(layer, a, 0.0, 2);
    const RenderResult open = render(layer, a, 180.0, 2);
    // Equality is exact, so even a rounding loss of one level from averaging identical samples
    // would fail.
    EXPECT_EQ(compare(still.image, open.image).pixels, 0);
}

TEST_F(ModuleTest, AMovingTileSpreadsAlongItsPath) {
    // A 4 x 4 opaque square on a transparent 64 x 16 layer, tile 100 %: the
    // tile centre moves 32 pixels right per frame and a 360-degree shutter
    // spreads the square over those 32 pixels in 17 equal steps.
    Image layer(64, 16);
    for (std::int32_t y = 6; y < 10; ++y) {
        for (std::int32_t x = 10; x < 14; ++x) layer.setPixel(x, y, Pixel{255, 255, 255, 255});
    }
    Animation a;
    // At frame 0 the tile centre is the layer's own centre, so the render with a closed shutter
    // must return the layer unchanged.
    a.set(TileCenter, ControlTrack({Keyframe{0, Point2{32, 8}}, Keyframe{1, Point2{64, 8}}}));
    const RenderResult sharp = render(layer, a, 0.0);
    EXPECT_EQ(compare(sharp.image, layer).pixels, 0);

    // 360 degrees keeps the shutter open for the whole frame. The offsets run from 0 to 32 in 17
    // samples, 2 pixels apart.
    const RenderResult blurred = render(layer, a, 360.0);
    for (std::int32_t y = 0; y < 16; ++y) {
        SCOPED_TRACE(y);
        double total = 0;
        // -1 means that no covered pixel has been found in this row yet.
        std::int32_t first = -1, last = -1, peak = 0;
        for (std::int32_t x = 0; x < 64; ++x) {
            const int alpha = blurred.image.pixel(x, y).a;
            total += alpha;
            peak = std::max(peak, alpha);
            if (alpha > 0) {
                if (first < 0) first = x;
                last = x;
            }
        }
        // The motion is horizontal only, so rows outside 6 to 9 must stay empty.
        if (y < 6 || y >= 10) {
            EXPECT_EQ(total, 0);
            continue;
        }
        // Each row of the square holds 4 * 255 = 1020 alpha. Blurring spreads it but must not add
        // or lose any; 20 allows for rounding over the covered pixels.
        EXPECT_NEAR(total, 4 * 255, 20) << "the square's coverage is conserved";
        EXPECT_EQ(first, 10);
        // The square covers 10 to 13 at the start and 42 to 45 at the end. The copy from the tile
        // to the left, 64 pixels away, gets no further than -19 and adds nothing.
        EXPECT_EQ(last, 45);
        // A square 4 wide moving in steps of 2 covers a given pixel in at most 2 of the 17
        // samples: 2 * 255 / 17 = 30, plus 2 for rounding.
        EXPECT_LE(peak, 2 * 255 / 17 + 2);
    }
}

TEST_F(ModuleTest, BottomUpImagesRenderTheSamePixels) {
    const Image layer = noiseImage(45, 31, 12);
    Animation a;
    a.setConstant(TileWidth, 31.0);
    a.setConstant(TileHeight, 27.5);
    a.setConstant(MirrorEdges, true);
    a.setConstant(Phase, 120.0);
    a.setConstant(OutputWidth, 170.0);
    // A moving centre under a 90-degree shutter takes the comparison through motion blur as well.
    a.set(TileCenter, ControlTrack({Keyframe{0, Point2{10, 10}}, Keyframe{4, Point2{30, 12}}}));
    const RenderResult down = render(layer, a, 90.0, 1, RowOrder::TopDown);
    const RenderResult up = render(layer.clone(RowOrder::BottomUp), a, 90.0, 1, RowOrder::BottomUp);
    // A negative row stride shows that the output really is stored bottom-up; without this check
    // two top-down images would pass the comparison too.
    EXPECT_LT(up.image.rowBytes(), 0);
    EXPECT_EQ(compare(down.image, up.image).pixels, 0);
}

TEST_F(ModuleTest, AnEarlierOutputLendsItsMemoryAndIsClearedFirst) {
    const Image layer = noiseImage(40, 30, 5);
    Animation a;
    a.setConstant(TileWidth, 30.0);
    a.setConstant(OutputWidth, 150.0);
    const RenderResult fresh = render(layer, a);
    struct Case {
        std::int32_t width, height;
        bool taken;
    };
    // An earlier image of exactly the output's size gives up its memory; one column more and the
    // host must allocate afresh. The picture has to be the same either way.
    for (const Case c : {Case{fresh.image.width(), fresh.image.height(), true},
                         Case{fresh.image.width() + 1, fresh.image.height(), false}}) {
        SCOPED_TRACE(c.width);
        Image earlier(c.width, c.height);
        earlier.fill(Pixel{255, 1, 2, 3});  // what the last frame left
        // Noted before the render, since the address of row 0 is what tells afterwards whether the
        // memory was taken over.
        const std::uint8_t* memory = earlier.row(0);
        const RenderResult reused = host().render(RenderRequest{
            .layer = layer, .fps = Rational{24, 1}, .animation = a, .reuse = &earlier});
        EXPECT_EQ(reused.image.row(0) == memory, c.taken);
        EXPECT_EQ(compare(reused.image, fresh.image).pixels, 0);
    }

    // A module that draws nothing sees transparent black, as in a new image.
    Host quiet = Host::open(FAULTY_MODULE_PATH);
    const Image one(1, 3);  // its layer width 1: a render that draws nothing
    Image earlier(1, 3);
    earlier.fill(Pixel{255, 1, 2, 3});
    const Animation none;
    const RenderResult blank = quiet.render(
        RenderRequest{.layer = one, .fps = Rational{24, 1}, .animation = none, .reuse = &earlier});
    // Nothing is drawn over the old contents here, so a buffer that was not cleared would still
    // show the fill colour.
    EXPECT_EQ(compare(blank.image, Image(1, 3)).pixels, 0);
    quiet.close();
}

TEST_F(ModuleTest, TheTransformReachesTheInterruptHookThroughEntryTwo) {
    const Image layer = noiseImage(64, 48, 13);
    Animation a;
    a.setConstant(TileWidth, 40.0);
    a.setConstant(TileHeight, 40.0);
    const RenderResult r = render(layer, a);
    // More than one transform is needed for the counts below to say anything about repeated
    // swapping.
    EXPECT_GT(r.stats.transformCalls, 1);
    // The module swaps in its forwarder around every transform, so calls
    // through entry 2 land at entry 1, never at the host's own hook.
    EXPECT_GT(r.stats.interruptHookCalls, 0);
    EXPECT_EQ(r.stats.transformHookCalls, 0);
    // The totals must match: each transform accounts for one progress report or one abort check,
    // and a lost or doubled one breaks the sum.
    EXPECT_EQ(r.stats.progressReports + r.stats.abortChecks, r.stats.transformCalls);
}

TEST_F(ModuleTest, RendersFramesConcurrently) {
    const Image layer = noiseImage(80, 50, 14);
    Animation a;
    // Width and phase change from frame to frame, so a thread that picked up another frame's
    // values would give a different picture.
    a.set(TileWidth, ControlTrack({Keyframe{0, 20.0}, Keyframe{7, 45.0}}));
    a.set(Phase, ControlTrack({Keyframe{0, 0.0}, Keyframe{7, 300.0}}));
    a.setConstant(TileHeight, 33.0);
    constexpr int Frames = 8;
    std::vector<Image> sequential;
    // Rendered one after the other on the same host, these frames are the reference for the
    // threaded ones.
    for (int f = 0; f < Frames; ++f) sequential.push_back(render(layer, a, 180.0, f).image);

    // Sized beforehand so that each thread assigns only its own element and the vector never
    // reallocates while they run.
    std::vector<Image> parallel(Frames);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int f = 0; f < Frames; ++f) {
        // f is captured by value because the loop changes it while threads start. An exception
        // that left the thread function would end the program through std::terminate, so failures
        // are counted instead.
        threads.emplace_back([&, f] {
            try {
                parallel[f] = render(layer, a, 180.0, f).image;
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    // Fatal, because a frame that failed has left an empty image that compare would read out of
    // range.
    ASSERT_EQ(failures, 0);
    for (int f = 0; f < Frames; ++f) EXPECT_EQ(compare(sequential[f], parallel[f]).pixels, 0) << f;
}

// Counts progress reports and asks for a stop once the given number has arrived. progress lowers
// left_, and shouldAbort answers from it, so the request holds from then on.
class StopAfter : public ProgressClient {
  public:
    explicit StopAfter(int reports) : left_(reports) {}
    void progress(std::int32_t done, std::int32_t total) override {
        EXPECT_LE(done, total);
        --left_;
        ++reports;
    }
    bool shouldAbort() override { return left_ <= 0; }
    int reports = 0;

  private:
    int left_;
};

TEST_F(ModuleTest, TheClientCanStopARender) {
    const Image layer = noiseImage(64, 48, 15);
    Animation a;
    a.setConstant(TileWidth, 10.0);
    a.setConstant(TileHeight, 10.0);
    StopAfter stop(3);
    EXPECT_THROW(render(layer, a, 0.0, 0, RowOrder::TopDown, Quality::High, &stop), Cancelled);
    // The third report brings left_ to 0 and the next shouldAbort returns true. Exactly 3 means
    // the render made no further report after that.
    EXPECT_EQ(stop.reports, 3);
    // A budget far beyond what this render reports, so shouldAbort stays false to the end.
    StopAfter never(1 << 30);
    EXPECT_NO_THROW(render(layer, a, 0.0, 0, RowOrder::TopDown, Quality::High, &never));
    // The full render reports more than 10 times, which shows that the 3 above came from stopping
    // early.
    EXPECT_GT(never.reports, 10);
}

// Frame set-up alone answers what a render would allocate, and refuses what
// a render would refuse, with the same message.
TEST_F(ModuleTest, FrameSetUpAloneAsksWhatARenderDoes) {
    struct Case {
        int width, height;
        double outputWidth, outputHeight;
        double frame;  // output width animated from 100 % at frame 0 to outputWidth at 10
    };
    // Covers a fractional output width, an output smaller than the layer in height, a frame
    // between the two keyframes, and 15000 at 200 %, exactly 30000 pixels.
    const Case cases[] = {
        {101, 20, 150, 100, 10},
        {64, 48, 50.5, 200, 10},
        {40, 30, 300, 10, 5},
        {15000, 1, 200, 100, 10},  // the largest accepted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.outputWidth));
        const Image layer = noiseImage(c.width, c.height, 3);
        Animation a;
        a.set(OutputWidth, ControlTrack({{0, 100.0}, {10, c.outputWidth}}));
        a.setConstant(OutputHeight, c.outputHeight);
        const RenderRequest request{
            layer, static_cast<std::int64_t>(c.frame), Rational{24, 1}, 0.0, Quality::High, a};
        // Set-up and render get the same request, so a difference in size or origin can only come
        // from the host.
        const FrameLayout frame = host().setUpFrame(request);
        const RenderResult rendered = host().render(request);
        EXPECT_EQ(frame.width, rendered.image.width());
        EXPECT_EQ(frame.height, rendered.image.height());
        EXPECT_EQ(frame.originX, rendered.originX);
        EXPECT_EQ(frame.originY, rendered.originY);
    }

    // One column more than the accepted case: 15001 at 200 % is 30002 pixels.
    const Image wide = noiseImage(15001, 1, 3);
    Animation tooWide;
    tooWide.setConstant(OutputWidth, 200.0);
    const RenderRequest refused{wide, 0, Rational{24, 1}, 0.0, Quality::High, tooWide};
    // Both start empty, so a call that fails to throw is noticed: an empty set-up message lacks
    // the searched text, and an empty render message differs from it.
    std::string setUpMessage, renderMessage;
    try {
        host().setUpFrame(refused);
    } catch (const Error& e) {
        setUpMessage = e.what();
    }
    try {
        host().render(refused);
    } catch (const Error& e) {
        renderMessage = e.what();
    }
    EXPECT_NE(setUpMessage.find("30000 pixels"), std::string::npos) << setUpMessage;
    EXPECT_EQ(setUpMessage, renderMessage);
}

TEST_F(ModuleTest, RefusalsAndBadValuesBecomeErrors) {
    const Image layer = noiseImage(101, 20, 16);
    Animation tooWide;
    // 30000 % is within the control's own valid range, so the refusal concerns the resulting size:
    // 101 * 300 = 30300 pixels.
    tooWide.setConstant(OutputWidth, 30000.0);
    try {
        render(layer, tooWide);
        ADD_FAILURE() << "an output wider than 30000 pixels was accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("30000 pixels"), std::string::npos) << e.what();
    }

    Animation wrongKind;
    // A number given to a checkbox is an error; it is not converted to true.
    wrongKind.setConstant(MirrorEdges, 1.0);
    EXPECT_THROW(render(layer, wrongKind), Error);

    // Clamped, and reported so, but rendered.
    Animation over;
    over.setConstant(TileWidth, 250.0);
    // check names the one value out of range without throwing.
    ASSERT_EQ(host().check(over).size(), 1u);
    Animation full;
    full.setConstant(TileWidth, 100.0);
    // 250 is cut to the maximum of 100, so both renders must match exactly.
    EXPECT_EQ(compare(render(layer, over).image, render(layer, full).image).pixels, 0);
}

}  // namespace
}  // namespace refhost
