// The render driver: the host calls of a whole frame in order, motion blur
// on and off, the mirrored copies over a frame, and every failure path
// returning the right code with nothing left acquired.
#include "render/render_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/recording_host.h"
#include "tile_fixture.h"

namespace quiltra {
namespace {

using test::apply;
using test::RecordingHost;

// A 20 x 20 layer tiled at 50 %: 10 x 10 tiles, tile (0, 0) at (5, 5), so a
// 3 x 3 block of tiles covers the 20 x 20 output. The tile count estimate
// is 400 / 100 = 4.
struct SmallRender {
    SmallRender() {
        host.setLayer(20, 20);
        host.param(2) = test::sliderParam(50.0);
        host.param(3) = test::sliderParam(50.0);
        output = host.output(20, 20);
    }
    ErrorCode render() { return renderFrame(host.in(), host.out(), host.params(), output); }
    // The image record that the nth newImage call (0-based) filled.
    const void* madeImage(std::size_t nth) const {
        return host.callsOf("newImage").at(nth).pointers.at(1);
    }
    std::vector<const void*> disposed() const {
        std::vector<const void*> records;
        for (const test::Call& call : host.callsOf("disposeImage")) {
            records.push_back(call.pointers.at(1));
        }
        return records;
    }

    RecordingHost host;
    ImageWorld* output = nullptr;
};

// The order in which the centre tile and the walkers reach the 3 x 3 block.
const std::vector<std::pair<int, int>> FrameOrder = {{0, 0},   {0, -1}, {0, 1},  {-1, 0}, {1, 0},
                                                     {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

TEST(RenderFrame, SmallFrameCallsTheHostInOrder) {
    SmallRender r;
    ASSERT_EQ(r.render(), NoError);

    std::vector<std::string> expected = {"fillImage", "newImage", "copyImage"};
    for (std::size_t tile = 1; tile <= FrameOrder.size(); ++tile) {
        expected.push_back("transformImage");
        expected.push_back(tile < 4 ? "reportProgress" : "abortCheck");
    }
    expected.push_back("disposeImage");
    EXPECT_EQ(r.host.callNames(), expected);

    const test::Call fill = r.host.callsOf("fillImage").at(0);
    EXPECT_EQ(fill.pointers[1], nullptr);  // no colour
    EXPECT_EQ(fill.pointers[2], nullptr);  // no rectangle
    EXPECT_EQ(fill.pointers[3], r.output);
    EXPECT_EQ(r.host.callsOf("newImage").at(0).ints, (std::vector<std::int64_t>{10, 10, 1}));
    const test::Call copy = r.host.callsOf("copyImage").at(0);
    EXPECT_EQ(copy.pointers[1], r.host.layer());
    EXPECT_EQ(copy.pointers[2], r.madeImage(0));
    EXPECT_EQ(copy.pointers[3], nullptr);
    EXPECT_EQ(copy.pointers[4], nullptr);

    ASSERT_EQ(r.host.transforms().size(), FrameOrder.size());
    for (std::size_t i = 0; i < FrameOrder.size(); ++i) {
        const auto [column, row] = FrameOrder[i];
        SCOPED_TRACE(::testing::Message() << "(" << column << ", " << row << ")");
        const test::TransformCall& t = r.host.transforms()[i];
        EXPECT_EQ(t.source, r.madeImage(0));
        EXPECT_EQ(t.destination, r.output);
        ASSERT_EQ(t.matrixCount, 1);
        const test::Point corner = apply(t.matrices[0], 0, 0);
        EXPECT_DOUBLE_EQ(corner.x, 5.0 + 10.0 * column);
        EXPECT_DOUBLE_EQ(corner.y, 5.0 + 10.0 * row);
        ASSERT_TRUE(t.destinationRect.has_value());
        EXPECT_EQ(t.destinationRect->right, 20);
        EXPECT_EQ(t.destinationRect->bottom, 20);
    }
    EXPECT_EQ(r.disposed(), (std::vector<const void*>{r.madeImage(0)}));
    EXPECT_TRUE(r.host.nothingLeaked());
}

TEST(RenderFrame, MirroredCopiesAreMadeOnFirstNeedAndDisposedInOrder) {
    SmallRender r;
    r.host.param(6) = test::checkboxParam(true);
    ASSERT_EQ(r.render(), NoError);

    // Tile, then the copies in the order tiles first need them: (0, -1) an
    // odd row, (-1, 0) an odd column, (-1, -1) both.
    ASSERT_EQ(r.host.countOf("newImage"), 4);
    const void* tile = r.madeImage(0);
    const void* topBottom = r.madeImage(1);
    const void* leftRight = r.madeImage(2);
    const void* both = r.madeImage(3);
    ASSERT_EQ(r.host.transforms().size(), FrameOrder.size());
    for (std::size_t i = 0; i < FrameOrder.size(); ++i) {
        const auto [column, row] = FrameOrder[i];
        SCOPED_TRACE(::testing::Message() << "(" << column << ", " << row << ")");
        const bool oddColumn = column % 2 != 0;
        const bool oddRow = row % 2 != 0;
        const void* expected = oddColumn && oddRow ? both
                               : oddColumn         ? leftRight
                               : oddRow            ? topBottom
                                                   : tile;
        EXPECT_EQ(r.host.transforms()[i].source, expected);
    }
    EXPECT_EQ(r.disposed(), (std::vector<const void*>{leftRight, topBottom, both, tile}));
    EXPECT_TRUE(r.host.nothingLeaked());
}

TEST(RenderFrame, OpenShutterBlursWithControlsCheckedOutAndBackIn) {
    SmallRender r;
    r.host.in()->shutterAngle = 32768;
    ASSERT_EQ(r.render(), NoError);

    const std::vector<std::string> names = r.host.callNames();
    ASSERT_GE(names.size(), 19u);
    const std::vector<std::string> head(names.begin(), names.begin() + 19);
    std::vector<std::string> expected = {"fillImage", "newImage", "copyImage"};
    expected.insert(expected.end(), 8, "checkoutParam");
    expected.insert(expected.end(), 8, "checkinParam");
    EXPECT_EQ(head, expected);
    ASSERT_EQ(r.host.transforms().size(), FrameOrder.size());
    for (const test::TransformCall& t : r.host.transforms()) {
        EXPECT_EQ(t.matrixCount, 17);
    }
    EXPECT_EQ(r.host.countOf("pow"), 2 * static_cast<int>(FrameOrder.size()));
    EXPECT_TRUE(r.host.nothingLeaked());
}

TEST(RenderFrame, TileOfAWholeNumberOfPixelsIsDrawnUnscaled) {
    // 29 % of 100 px is 28.999999999999996 px in doubles; the tile is 29 px
    // all the same: a 29-px tile image drawn at scale 1, 29 px apart.
    RecordingHost host;
    host.param(2) = test::sliderParam(29.0);
    host.param(3) = test::sliderParam(29.0);
    host.in()->shutterAngle = 32768;  // the shutter-end layout is built the same way
    ImageWorld* output = host.output(100, 100);
    ASSERT_EQ(renderFrame(host.in(), host.out(), host.params(), output), NoError);

    EXPECT_EQ(host.callsOf("newImage").at(0).ints, (std::vector<std::int64_t>{29, 29, 1}));
    // Tiles (-2 .. 2) x (-2 .. 2) reach the output.
    ASSERT_EQ(host.transforms().size(), 25u);
    EXPECT_EQ(apply(host.transforms()[0].matrices[0], 0, 0).x, 35.5);
    for (const test::TransformCall& t : host.transforms()) {
        ASSERT_EQ(t.matrixCount, 17);
        for (const Matrix3& m : t.matrices) {
            EXPECT_EQ(m.mat[0][0], 1.0);
            EXPECT_EQ(m.mat[1][1], 1.0);
            // On the grid of whole 29-px steps from the centre tile's corner.
            EXPECT_EQ(std::fmod(m.mat[0][2] - 35.5, 29.0), 0.0) << m.mat[0][2];
            EXPECT_EQ(std::fmod(m.mat[1][2] - 35.5, 29.0), 0.0) << m.mat[1][2];
        }
    }
    EXPECT_TRUE(host.nothingLeaked());
}

TEST(RenderFrame, ZeroOutputSizeOnlyClears) {
    // Either axis alone empties the output, whatever the other holds.
    for (const std::int32_t index : {4, 5}) {
        SCOPED_TRACE(index);
        SmallRender r;
        r.host.param(index) = test::sliderParam(0.0);
        ASSERT_EQ(r.render(), NoError);
        EXPECT_EQ(r.host.callNames(), (std::vector<std::string>{"fillImage"}));
    }
}

TEST(RenderFrame, BorderIsFadedAlsoWhenATileStopsTheWalk) {
    struct Case {
        const char* name;
        const char* failingOp;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"every tile drawn", nullptr, NoError},
        {"the first transform failed", "transformImage", 81},
        {"the first progress report asks to stop", "reportProgress", 82},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 21 px at 150 %: 33 columns, the first and last a quarter covered;
        // 10.5 x 10 tiles, so the first tile reports progress.
        RecordingHost host;
        host.setLayer(21, 10);
        host.param(2) = test::sliderParam(50.0);
        host.param(4) = test::sliderParam(150.0);
        ImageWorld* output = host.output(33, 10);
        // The host's clear is made to fail so that opaque pixels stay for the
        // fade to show on; the recording host draws no tile.
        for (std::int32_t y = 0; y < 10; ++y) {
            for (std::int32_t x = 0; x < 33; ++x) test::pixelAt(*output, x, y)[0] = 255;
        }
        host.failOn("fillImage", 1, 1);
        if (c.failingOp != nullptr) host.failOn(c.failingOp, 1, c.expected);

        EXPECT_EQ(renderFrame(host.in(), host.out(), host.params(), output), c.expected);
        for (std::int32_t y = 0; y < 10; ++y) {
            SCOPED_TRACE(y);
            EXPECT_EQ(test::pixelAt(*output, 0, y)[0], 63);
            EXPECT_EQ(test::pixelAt(*output, 16, y)[0], 255);
            EXPECT_EQ(test::pixelAt(*output, 32, y)[0], 63);
        }
        EXPECT_TRUE(host.nothingLeaked());
    }
}

TEST(RenderFrame, FailuresReturnTheDriversCodeAndLeaveNothingAcquired) {
    struct Case {
        const char* name;
        std::function<void(RecordingHost&)> setUp;
        ErrorCode expected;
        std::size_t transforms;  // tiles handed to the host
        std::int32_t matrixCount;
        int disposals;
    };
    const auto shutterOpen = [](RecordingHost& host) { host.in()->shutterAngle = 32768; };
    const auto mirrored = [](RecordingHost& host) { host.param(6) = test::checkboxParam(true); };
    const Case cases[] = {
        {"tile image refused", [](RecordingHost& host) { host.failOn("newImage", 1, 77); }, 77, 0,
         0, 0},
        {"copy into the tile image failed: drawn, unblurred, not reported",
         [&](RecordingHost& host) {
             shutterOpen(host);
             host.failOn("copyImage", 1, 78);
         },
         NoError, 9, 1, 1},
        {"step conversion failed: unblurred",
         [&](RecordingHost& host) {
             shutterOpen(host);
             host.in()->timeScale = 0;
         },
         NoError, 9, 1, 1},
        {"check-out of parameter 5 refused: unblurred",
         [&](RecordingHost& host) {
             shutterOpen(host);
             host.failOn("checkoutParam", 5, 79);
         },
         NoError, 9, 1, 1},
        {"a check-in failed: the built layout is not used",
         [&](RecordingHost& host) {
             shutterOpen(host);
             host.failOn("checkinParam", 2, 80);
         },
         NoError, 9, 1, 1},
        {"fourth transform failed",
         [](RecordingHost& host) { host.failOn("transformImage", 4, 81); }, 81, 4, 1, 1},
        {"progress report asks to stop",
         [](RecordingHost& host) { host.failOn("reportProgress", 2, 82); }, 82, 2, 1, 1},
        {"abort check asks to stop", [](RecordingHost& host) { host.failAll("abortCheck", 83); },
         83, 4, 1, 1},
        {"mirrored copy refused",
         [&](RecordingHost& host) {
             mirrored(host);
             host.failOn("newImage", 3, 84);  // the left-right copy, for (-1, 0)
         },
         84, 3, 1, 2},
        {"copy into a mirrored copy failed: it is still disposed",
         [&](RecordingHost& host) {
             mirrored(host);
             host.failOn("copyImage", 2, 85);  // the top-bottom copy, for (0, -1)
         },
         85, 1, 1, 2},
        {"a disposal failed: the others still run",
         [&](RecordingHost& host) {
             mirrored(host);
             host.failOn("disposeImage", 1, 86);
         },
         86, 9, 1, 4},
        {"transform and disposal failed: the first code wins",
         [&](RecordingHost& host) {
             mirrored(host);
             host.failOn("transformImage", 6, 87);
             host.failOn("disposeImage", 2, 88);
         },
         87, 6, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallRender r;
        c.setUp(r.host);
        EXPECT_EQ(r.render(), c.expected);
        ASSERT_EQ(r.host.transforms().size(), c.transforms);
        for (const test::TransformCall& t : r.host.transforms()) {
            EXPECT_EQ(t.matrixCount, c.matrixCount);
        }
        EXPECT_EQ(r.host.countOf("disposeImage"), c.disposals);
        // Once a tile fails, only the disposals follow.
        if (c.expected != NoError && c.transforms > 0) {
            const std::vector<std::string> names = r.host.callNames();
            std::size_t last = 0;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] != "disposeImage") last = i;
            }
            EXPECT_EQ(names.size() - 1 - last, static_cast<std::size_t>(c.disposals));
        }
        EXPECT_TRUE(r.host.nothingLeaked());
    }
}

}  // namespace
}  // namespace quiltra
