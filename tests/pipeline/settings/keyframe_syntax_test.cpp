/*
 * Runs parseTrack and formatTrack over tables of cases. The first test compares the keys of each
 * parsed track field by field, the second expects faulty text to throw a UsageError that names the
 * part at fault, and the third formats keys, compares the exact text and parses it again. Keys are
 * written {frame, x, y, hold}: y stays 0 for everything but points, and a switch is x 0 or 1 with
 * hold set. Cases share no state, so a row can be added to a table anywhere.
 */
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/settings/keyframe_syntax.h>

namespace pipeline {
namespace {

struct GoodCase {
    const char* text;
    ValueKind kind;
    std::vector<KeySpec> keys;
};

TEST(KeyframeSyntax, ParsesConstantsAndKeyframes) {
    const GoodCase cases[] = {
        {"90", ValueKind::Degrees, {{0, 90, 0, false}}},
        {"-12.5", ValueKind::Percent, {{0, -12.5, 0, false}}},
        {"100,200", ValueKind::Point, {{0, 100, 200, false}}},
        {"on", ValueKind::Switch, {{0, 1, 0, true}}},
        {"0@0,360@47", ValueKind::Degrees, {{0, 0, 0, false}, {47, 360, 0, false}}},
        {"0@0;360@47", ValueKind::Degrees, {{0, 0, 0, false}, {47, 360, 0, false}}},
        // A point's comma is its own; only ';' separates its keyframes.
        {"100,100@0;300,200@47", ValueKind::Point, {{0, 100, 100, false}, {47, 300, 200, false}}},
        {"50@0:hold; 100@12.5:linear",
         ValueKind::Percent,
         {{0, 50, 0, true}, {12.5, 100, 0, false}}},
        {"off@0,on@24", ValueKind::Switch, {{0, 0, 0, true}, {24, 1, 0, true}}},
        {"5@3", ValueKind::Percent, {{3, 5, 0, false}}},
        // A percentage as people write one.
        {"50%", ValueKind::Percent, {{0, 50, 0, false}}},
        {"100%@0;25%@12", ValueKind::Percent, {{0, 100, 0, false}, {12, 25, 0, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TrackSpec track = parseTrack(c.text, c.kind);
        // Has to be an ASSERT: the loop below indexes track.keys by the expected count and would
        // read past the end of a shorter track. It leaves the whole test, so the rows after a
        // mismatch are not tried.
        ASSERT_EQ(track.keys.size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(track.keys[i].frame, c.keys[i].frame) << i;
            EXPECT_EQ(track.keys[i].x, c.keys[i].x) << i;
            EXPECT_EQ(track.keys[i].y, c.keys[i].y) << i;
            EXPECT_EQ(track.keys[i].hold, c.keys[i].hold) << i;
        }
    }
}

TEST(KeyframeSyntax, RejectsMalformedTextNamingThePartAtFault) {
    struct BadCase {
        const char* text;
        ValueKind kind;
        const char* quoted;  // the part the message must name
    };
    // For "50%%" one sign is taken as the percentage and the message names what is left, "50%".
    // "1,2" as a percentage is split at its comma into two keyframes, and neither has a time.
    const BadCase cases[] = {
        {"abc", ValueKind::Degrees, "\"abc\""},
        {"12px", ValueKind::Percent, "\"12px\""},
        // A percentage sign is for percentages only.
        {"90%", ValueKind::Degrees, "\"90%\""},
        {"50%%", ValueKind::Percent, "\"50%\""},
        {"nan", ValueKind::Percent, "\"nan\""},
        {"", ValueKind::Percent, "empty keyframe"},
        {"1@0,,2@3", ValueKind::Percent, "empty keyframe"},
        {"100", ValueKind::Point, "\"100\""},
        {"1,2,3", ValueKind::Point, "\"1,2,3\""},
        {"maybe", ValueKind::Switch, "\"maybe\""},
        {"on@0:linear", ValueKind::Switch, "linearly"},
        {"1@0:smooth", ValueKind::Percent, "\"smooth\""},
        {"1@x", ValueKind::Percent, "\"1@x\""},
        // A constant mixed with keyframes has no time.
        {"1@0,2", ValueKind::Percent, "\"2\" needs @FRAME"},
        {"1,2", ValueKind::Percent, "needs @FRAME"},
        // Keyframes out of order, or two on one frame.
        {"0@10,1@5", ValueKind::Degrees, "frame 5 does not come after frame 10"},
        {"0@2,1@2", ValueKind::Degrees, "frame 2 does not come after frame 2"},
        {"1,1@4;2,2@1.5", ValueKind::Point, "frame 1.5 does not come after frame 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseTrack(c.text, c.kind);
            // Reached only when parseTrack returns. It does not end the test, so the remaining
            // rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.quoted), std::string::npos) << error.what();
        }
    }
}

TEST(KeyframeSyntax, FormattedTracksParseBackToTheSameKeys) {
    struct Case {
        ValueKind kind;
        std::vector<KeySpec> keys;
        const char* text;
    };
    // The texts are compared exactly, so they fix the number format too: 100.0 / 3 needs all 17
    // digits to read back as the same double, and 1e-7 is written with a two-digit exponent.
    const Case cases[] = {
        {ValueKind::Percent, {{0, 100.0 / 3, 0, false}}, "33.333333333333336"},
        {ValueKind::Degrees,
         {{0, -90, 0, false}, {4.5, 1e-7, 0, true}, {8, 720, 0, false}},
         "-90@0;1e-07@4.5:hold;720@8"},
        {ValueKind::Point,
         {{0, 10.5, -3, false}, {9, 0.1, 1e21, true}},
         "10.5,-3@0;0.1,1e+21@9:hold"},
        {ValueKind::Point, {{0, 160, 120, false}}, "160,120"},
        // Switches always hold; saying so would read back the same, but is noise.
        {ValueKind::Switch, {{0, 0, 0, true}, {24, 1, 0, true}}, "off@0;on@24"},
        {ValueKind::Switch, {{0, 1, 0, true}}, "on"},
    };
    for (const auto& c : cases) {
        const TrackSpec track{c.keys};
        const std::string text = formatTrack(track, c.kind);
        EXPECT_EQ(text, c.text);
        const TrackSpec back = parseTrack(text, c.kind);
        ASSERT_EQ(back.keys.size(), c.keys.size()) << text;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // A single key is written here without its @FRAME ("160,120"), so the text carries no
            // frame to compare. With several keys each frame is in the text and must survive.
            if (c.keys.size() > 1) {
                EXPECT_EQ(back.keys[i].frame, c.keys[i].frame) << text;
            }
            EXPECT_EQ(back.keys[i].x, c.keys[i].x) << text;
            EXPECT_EQ(back.keys[i].y, c.keys[i].y) << text;
            EXPECT_EQ(back.keys[i].hold, c.keys[i].hold) << text;
        }
    }
}

}  // namespace
}  // namespace pipeline
