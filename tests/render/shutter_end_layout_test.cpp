// Shutter-end layout: the moment the controls are sampled, the layout built
// from them, and the return of every checked-out parameter on each path.
#include "render/shutter_end_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/tile_layout.h"
#include "support/recording_host.h"

namespace quiltra {
namespace {

using test::RecordingHost;

// Each case gives a shutter angle where 65536 is one whole time step, and the close time expected
// from it, rounded to the nearest 1/5760 of a step. For 32773 that is 32773 x 5760 / 65536 =
// 2880.44, so 2880.
TEST(ShutterEndLayout, SamplesEveryControlOnceAtTheRoundedCloseTime) {
    struct Case {
        const char* name;
        std::int32_t shutterAngle;
        std::int64_t offsetUnits;  // close time offset, in 1/5760 of a step
    };
    const Case cases[] = {
        {"half open", 32768, 2880},
        {"whole step", 65536, 5760},
        {"quarter", 16384, 1440},
        {"not a multiple of 1/5760: nearest", 32773, 2880},
        // 1085/5760 reduces to 217/1152, which 2400 cannot hold: the close time
        // takes a finer scale, and the step must be given in it.
        {"a finer scale", 12345, 1085},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        // The current time is 1000/2400 and a step is 100/2400, so the half-open shutter must
        // close at 1050/2400.
        host.in()->currentTime = 1000;
        host.in()->timeStep = 100;
        host.in()->timeScale = 2400;
        host.in()->shutterAngle = c.shutterAngle;
        TileLayout end{};
        ASSERT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), NoError);

        // Eight check-outs cover parameters 1 to 8. Parameter 0, the layer, is handed to the
        // builder directly and is not checked out.
        ASSERT_EQ(host.checkouts().size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) {
            const test::CheckoutCall& call = host.checkouts()[i];
            SCOPED_TRACE(call.index);
            EXPECT_EQ(call.index, static_cast<std::int32_t>(i + 1));
            // Both comparisons below use this scale as a multiplier or divisor, so a zero or
            // negative one has to end the test first. The time is compared by cross-multiplying in
            // 64 bits, which accepts any scale the builder picks; for 12345 the reduced time is
            // 11737/27648. The step may be off by half a unit of that scale, the most that
            // rounding to a whole number can cost.
            ASSERT_GT(call.timeScale, 0);
            // time / scale == (1000 + 100 x offset / 5760) / 2400, compared exactly.
            EXPECT_EQ(std::int64_t{call.time} * 2400 * 5760,
                      (1000 * 5760 + 100 * c.offsetUnits) * call.timeScale);
            // The step is expressed with the close time's scale.
            EXPECT_LE(
                std::fabs(static_cast<double>(call.timeStep) / call.timeScale - 100.0 / 2400.0),
                0.5 / call.timeScale);
        }
        EXPECT_EQ(host.countOf("checkinParam"), 8);
        EXPECT_TRUE(host.nothingLeaked());
    }
}

// None of the controls is animated, so sampling them at the close of a full-step shutter has to
// reproduce the layout of the current time. The settings differ from the host's defaults, so a
// control that was skipped or mixed up with another would show.
TEST(ShutterEndLayout, StillControlsGiveTheCurrentLayout) {
    RecordingHost host;
    // The layer has to be set before the controls, because setLayer puts parameters 1 to 8 back to
    // their defaults.
    host.setLayer(101, 60);
    host.param(1) = test::pointParam(12.5, 40.0);
    host.param(2) = test::sliderParam(30.0);
    host.param(3) = test::sliderParam(55.0);
    host.param(4) = test::sliderParam(150.0);
    host.param(5) = test::sliderParam(80.0);
    host.param(6) = test::checkboxParam(true);
    host.param(7) = test::angleParam(-200.0);
    host.param(8) = test::checkboxParam(true);
    host.in()->shutterAngle = 65536;

    TileLayout end{};
    ASSERT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), NoError);
    // The reference values come from the stored parameters without any check-out, through the same
    // computation of layout inputs.
    const LayoutInputs now = computeLayoutInputs(101, 60, readControls(host.params()));

    EXPECT_EQ(end.valid, 1);
    EXPECT_EQ(end.layerOriginX, now.geometry.layerOriginX);
    EXPECT_EQ(end.layerOriginY, now.geometry.layerOriginY);
    EXPECT_DOUBLE_EQ(end.originX, now.originX);
    EXPECT_DOUBLE_EQ(end.originY, now.originY);
    EXPECT_DOUBLE_EQ(end.tileWidth, now.tileWidth);
    EXPECT_DOUBLE_EQ(end.tileHeight, now.tileHeight);
    // The angle is expected as it was set, not wrapped into a single turn.
    EXPECT_DOUBLE_EQ(end.phase, -200.0);
    EXPECT_EQ(end.horizontalPhaseShift, 1);
    EXPECT_EQ(end.mirrorEdges, 1);
    // No images and no output: nothing to draw into, only geometry.
    EXPECT_EQ(end.tileImage, nullptr);
    EXPECT_EQ(end.flippedLeftRight, nullptr);
    EXPECT_EQ(end.destinationRect.right, 0);
    EXPECT_EQ(end.destinationRect.bottom, 0);
    // Counted over the computed pixel size.
    EXPECT_EQ(end.tilesTotal,
              static_cast<std::int32_t>(
                  static_cast<double>(now.geometry.pixelWidth * now.geometry.pixelHeight) /
                  (now.tileHeight * now.tileWidth)));
}

TEST(ShutterEndLayout, UsesTheValuesCheckedOutAtTheCloseTime) {
    RecordingHost host;  // 100 x 100 layer
    host.in()->currentTime = 0;
    host.in()->timeStep = 240;
    host.in()->timeScale = 2400;
    host.in()->shutterAngle = 65536;
    // Tile Width grows by 100 % a second: 20 % a tenth of a second later.
    host.setParamAt(2, [](std::int32_t time, std::int32_t, std::int32_t scale) {
        // The value depends on time / scale alone, so it is the same whichever scale the builder
        // expresses the close time in. Here that is 240/2400 = 0.1 s, giving 10 + 100 x 0.1 = 20
        // %.
        return test::sliderParam(10.0 + 100.0 * time / scale);
    });
    // The stored value stands for the current time. A check-out prefers the function above, so a
    // width of 10 px would mean that the stored value had been used.
    host.param(2) = test::sliderParam(10.0);

    TileLayout end{};
    ASSERT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), NoError);
    EXPECT_DOUBLE_EQ(end.tileWidth, 20.0);
    EXPECT_DOUBLE_EQ(end.tileHeight, 100.0);
}

TEST(ShutterEndLayout, TimeArithmeticThatOverflowsSamplesTheCurrentTime) {
    RecordingHost host;
    host.in()->currentTime = 1000;
    // 2401 is odd and shares no factor with 2^31, so the shifted step cannot be reduced to a
    // fraction that fits 32 bits.
    host.in()->timeScale = 2401;
    // A shutter open for two steps of 2^30 / 2401: the shifted step, 2^31 / 2401,
    // has no 32-bit form, so the controls are read at the current time and
    // nothing is reported.
    host.in()->timeStep = std::int32_t{1} << 30;
    host.in()->shutterAngle = 2 * 65536;
    TileLayout end{};
    ASSERT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), NoError);
    ASSERT_EQ(host.checkouts().size(), 8u);
    // Cross-multiplied in 64 bits, so the current time is recognised in whatever scale it was
    // passed.
    EXPECT_EQ(std::int64_t{host.checkouts()[0].time} * 2401,
              std::int64_t{1000} * host.checkouts()[0].timeScale);
    EXPECT_EQ(end.valid, 1);
}

TEST(ShutterEndLayout, EveryFailureReturnsItsCodeWithEverythingCheckedBackIn) {
    {
        SCOPED_TRACE("the step cannot be converted: nothing checked out");
        RecordingHost host;
        host.in()->timeScale = 0;
        host.in()->shutterAngle = 32768;
        TileLayout end{};
        // Any error will do here, since the code comes from the conversion and not from a failure
        // planned in the host.
        EXPECT_NE(buildShutterEndLayout(host.in(), *host.layer(), &end), NoError);
        EXPECT_EQ(host.countOf("checkoutParam"), 0);
        EXPECT_EQ(host.countOf("checkinParam"), 0);
        EXPECT_EQ(end.valid, 0);
    }
    {
        SCOPED_TRACE("check-out of parameter 5 refused");
        RecordingHost host;
        host.in()->shutterAngle = 32768;
        host.failOn("checkoutParam", 5, 77);
        TileLayout end{};
        EXPECT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), 77);
        std::vector<std::int32_t> indices;
        for (const test::CheckoutCall& call : host.checkouts()) {
            indices.push_back(call.index);
        }
        // The refused fifth call is in the list because the host logs a check-out before it
        // decides the result; 6 to 8 must not be tried after it.
        EXPECT_EQ(indices, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
        std::vector<std::int64_t> checkedIn;
        for (const test::Call& call : host.callsOf("checkinParam")) {
            checkedIn.push_back(call.ints[0]);
        }
        // The refused parameter was never acquired, so checking it in would be a bad release,
        // which nothingLeaked also counts.
        EXPECT_EQ(checkedIn, (std::vector<std::int64_t>{1, 2, 3, 4}));
        EXPECT_EQ(end.valid, 0);
        EXPECT_TRUE(host.nothingLeaked());
    }
    {
        SCOPED_TRACE("check-ins 3 and 7 fail: all eight attempted, the first code wins");
        RecordingHost host;
        host.in()->shutterAngle = 32768;
        host.failOn("checkinParam", 3, 66);
        host.failOn("checkinParam", 7, 55);
        TileLayout end{};
        EXPECT_EQ(buildShutterEndLayout(host.in(), *host.layer(), &end), 66);
        EXPECT_EQ(host.countOf("checkinParam"), 8);
        // The host takes a parameter back even when it reports a failed check-in, so nothing stays
        // outstanding after the two failures.
        EXPECT_TRUE(host.nothingLeaked());
    }
}

}  // namespace
}  // namespace quiltra
