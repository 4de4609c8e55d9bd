// Control tracks, clamping, frame rates and frame times.
#include "refhost/controls.h"

#include <gtest/gtest.h>

#include "refhost/error.h"
#include "refhost/timing.h"

namespace refhost {
namespace {

// The index 2 given here is what ties tests to this control: tracks set under 2 belong to it, and
// any other index is unknown to a list holding only this slider.
ControlInfo slider(double lo, double hi) {
    ControlInfo c;
    c.index = 2;
    c.kind = ControlKind::Slider;
    c.name = "Tile Width";
    c.defaultValue = 100.0;
    c.validRange = Range{lo, hi};
    return c;
}

TEST(ControlTrack, InterpolatesBetweenKeysAndHoldsAtTheEnds) {
    // The keys are given out of order on purpose, so the track has to sort them by frame before it
    // can find neighbours. Frame 15 lies halfway from 50 to 80 and gives 65. The Hold key at 20
    // keeps 80 up to frame 29.9, and the value jumps to 0 at 30.
    const ControlTrack track({Keyframe{10, 50.0}, Keyframe{0, 0.0},
                              Keyframe{20, 80.0, Interpolation::Hold}, Keyframe{30, 0.0}});
    struct Case {
        double frame;
        double expected;
    };
    const Case cases[] = {{-5, 0.0},  {0, 0.0},   {2.5, 12.5},  {10, 50.0}, {15, 65.0},
                          {20, 80.0}, {25, 80.0}, {29.9, 80.0}, {30, 0.0},  {99, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_DOUBLE_EQ(std::get<double>(track.at(c.frame)), c.expected);
    }
}

TEST(ControlTrack, PointsMoveLinearlyAndCheckboxesNeverBlend) {
    // Frame 1 is a quarter of the way, so x is 0 + 8/4 = 2 and y is 10 + 20/4 = 15.
    const ControlTrack point({Keyframe{0, Point2{0, 10}}, Keyframe{4, Point2{8, 30}}});
    EXPECT_EQ(std::get<Point2>(point.at(1)), (Point2{2, 15}));

    const ControlTrack box({Keyframe{0, false}, Keyframe{10, true}});
    EXPECT_FALSE(std::get<bool>(box.at(9.99)));
    EXPECT_TRUE(std::get<bool>(box.at(10)));
}

TEST(ControlTrack, RefusesMalformedKeys) {
    // Three refusals: no keys at all, two keys on the same frame, and values of different types in
    // one track.
    EXPECT_THROW(ControlTrack(std::vector<Keyframe>{}), Error);
    EXPECT_THROW(ControlTrack({Keyframe{1, 1.0}, Keyframe{1, 2.0}}), Error);
    EXPECT_THROW(ControlTrack({Keyframe{0, 1.0}, Keyframe{1, true}}), Error);
}

TEST(Animation, ReplacesATrackAndFindsItByIndex) {
    Animation a;
    a.setConstant(3, 10.0);
    a.setConstant(1, Point2{1, 2});
    a.setConstant(3, 20.0);
    ASSERT_NE(a.track(3), nullptr);
    EXPECT_DOUBLE_EQ(std::get<double>(a.track(3)->at(0)), 20.0);
    EXPECT_EQ(a.track(2), nullptr);
    EXPECT_EQ(a.tracks().size(), 2u);
}

TEST(EvaluateControl, ClampsToTheValidRangeAndReportsIt) {
    const ControlInfo info = slider(0, 100);
    const ControlTrack track({Keyframe{0, -20.0}, Keyframe{10, 140.0}});
    EXPECT_DOUBLE_EQ(std::get<double>(evaluateControl(info, &track, 0, 10, 10)), 0.0);
    // Interpolation comes before clamping: halfway from -20 to 140 is 60. Clamping the keys first
    // would give 50.
    EXPECT_DOUBLE_EQ(std::get<double>(evaluateControl(info, &track, 5, 10, 10)), 60.0);
    EXPECT_DOUBLE_EQ(std::get<double>(evaluateControl(info, &track, 10, 10, 10)), 100.0);

    Animation a;
    a.set(2, track);
    // Both keys lie outside 0 to 100, so each yields a notice, in frame order.
    const auto notices = checkAnimation({info}, a);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_DOUBLE_EQ(notices[0].given, -20.0);
    EXPECT_DOUBLE_EQ(notices[0].clampedTo, 0.0);
    EXPECT_DOUBLE_EQ(notices[1].frame, 10.0);
    EXPECT_DOUBLE_EQ(notices[1].clampedTo, 100.0);
}

TEST(EvaluateControl, PointDefaultIsAPercentageOfTheLayer) {
    ControlInfo info;
    info.index = 1;
    info.kind = ControlKind::Point;
    info.defaultValue = Point2{50, 25};
    EXPECT_EQ(std::get<Point2>(evaluateControl(info, nullptr, 0, 640, 480)), (Point2{320, 120}));
    // No valid range, but the 16.16 field still bounds it.
    const ControlTrack far(Point2{1e6, -1e6});
    const Point2 p = std::get<Point2>(evaluateControl(info, &far, 0, 640, 480));
    // A signed 16.16 number reaches -32768 exactly but stops just short of 32768, hence the strict
    // bound here and equality for y.
    EXPECT_LT(p.x, 32768.0);
    EXPECT_DOUBLE_EQ(p.y, -32768.0);
}

TEST(CheckAnimation, RefusesUnknownControlsAndWrongKinds) {
    Animation unknown;
    unknown.setConstant(9, 1.0);
    EXPECT_THROW(checkAnimation({slider(0, 100)}, unknown), Error);
    Animation wrongKind;
    wrongKind.setConstant(2, true);
    EXPECT_THROW(checkAnimation({slider(0, 100)}, wrongKind), Error);
    // Evaluation refuses the mismatched type by itself, without relying on an earlier
    // checkAnimation.
    EXPECT_THROW(evaluateControl(slider(0, 100), wrongKind.track(2), 0, 1, 1), Error);
}

TEST(FrameTime, GivesTheHostsRationalTimes) {
    const FrameTime t = frameTime(10, Rational{30000, 1001});
    EXPECT_EQ(t.currentTime, 10010);
    EXPECT_EQ(t.timeStep, 1001);
    EXPECT_EQ(t.timeScale, 30000);
    // The integer division makes half of 1001 equal 500, so the expected frame is 10 + 500/1001
    // and not 10.5.
    EXPECT_DOUBLE_EQ(frameAt(t.currentTime + t.timeStep / 2, t.timeScale, Rational{30000, 1001}),
                     10.0 + 500.0 / 1001.0);
    // 3,000,000 steps of 1001 make 3,003,000,000, beyond a signed 32-bit integer. The next frame
    // number would overflow even a 64-bit product, so the range check cannot depend on multiplying
    // first.
    EXPECT_THROW(frameTime(3'000'000, Rational{30000, 1001}), Error);
    EXPECT_THROW(frameTime(std::int64_t{1} << 62, Rational{30000, 1001}), Error);

    EXPECT_EQ(shutterAngleFixed(0), 0);
    EXPECT_EQ(shutterAngleFixed(180), 32768);
    EXPECT_EQ(shutterAngleFixed(360), 65536);
    // A full turn is 65536, so one degree is 65536/360 = 182.04, stored as 182.
    EXPECT_EQ(shutterAngleFixed(1), 182);
    EXPECT_THROW(shutterAngleFixed(360.5), Error);
    EXPECT_THROW(shutterAngleFixed(-1), Error);
}

}  // namespace
}  // namespace refhost
