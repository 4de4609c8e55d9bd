/*
 * Checks how chooseFrames settles the frame range and rate of a render from what was asked for and
 * what is known of the input. Small builders make the settings and the source descriptions in
 * memory, without opening any media. One table pairs them with the range, open-end flag, expected
 * count and rate that must come back, the other with the kind of error and the text that must be
 * thrown. Rows share no state, so one can be added or moved by itself.
 */
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/frame_selection.h>

namespace pipeline {
namespace {

media::SourceInfo still() {
    media::SourceInfo info;
    info.still = true;
    return info;
}

// A missing frame is only noted beside the range, which still spans it: sequence(1, 9, 4) reports
// frames 1 to 9 with a gap at 4.
media::SourceInfo sequence(std::int64_t first, std::int64_t last,
                           std::optional<std::int64_t> missing = std::nullopt) {
    media::SourceInfo info;
    info.frames = FrameRange{first, last};
    info.firstMissing = missing;
    return info;
}

media::SourceInfo movie(std::optional<std::int64_t> count, bool estimated = false,
                        FrameRate rate = {30000, 1001}) {
    media::SourceInfo info;
    info.rate = rate;
    // Without a count the frames stay unset, which stands for a length nobody knows; 48 frames
    // become 0 to 47.
    if (count) info.frames = FrameRange{0, *count - 1};
    info.estimated = estimated;
    return info;
}

RenderSettings settings(std::optional<FrameRange> frames, std::optional<FrameRate> fps = {}) {
    RenderSettings s;
    // The movie rows use this input too, so the pattern's text also appears in their messages.
    s.input = {.kind = InputKind::Sequence, .name = FramePattern("in_%04d.png")};
    // An empty range means all frames, and s.frames then keeps its default.
    s.allFrames = !frames;
    if (frames) s.frames = *frames;
    if (fps) {
        s.fps = *fps;
        // The flag is set only along with a rate, so the default rate can be told from one that
        // was asked for.
        s.fpsGiven = true;
    }
    return s;
}

TEST(FrameSelection, RangeAndRateFollowTheInputUnlessGiven) {
    struct Case {
        const char* what;
        RenderSettings settings;
        media::SourceInfo info;
        FrameRange range;
        bool untilSourceEnds;
        std::int64_t expected;
        FrameRate fps;
    };
    // The expected count is last - first + 1 for a closed range, so 40 to 60 gives 21. An
    // open-ended range runs to the last frame its rate allows, while the count stays the estimate
    // of 48, or 0 when there is none.
    const Case cases[] = {
        {"a still is frame 0", settings({}), still(), {0, 0}, false, 1, {24, 1}},
        {"a sequence from 1, as ffmpeg numbers it",
         settings({}),
         sequence(1, 9),
         {1, 9},
         false,
         9,
         {24, 1}},
        {"a movie's frames and rate", settings({}), movie(48), {0, 47}, false, 48, {30000, 1001}},
        {"--fps replaces a movie's rate",
         settings({}, FrameRate{25, 1}),
         movie(48),
         {0, 47},
         false,
         48,
         {25, 1}},
        {"a movie without a frame count runs to its end",
         settings({}),
         movie(48, true),
         {0, lastFrameAt({30000, 1001})},
         true,
         48,
         {30000, 1001}},
        {"a pipe of unknown length",
         settings({}),
         movie(std::nullopt),
         {0, lastFrameAt({30000, 1001})},
         true,
         0,
         {30000, 1001}},
        {"a range is kept", settings(FrameRange{3, 7}), movie(48), {3, 7}, false, 5, {30000, 1001}},
        {"a range past an estimated end is found out when reading",
         settings(FrameRange{40, 60}),
         movie(48, true),
         {40, 60},
         false,
         21,
         {30000, 1001}},
        {"a range over a sequence's gap is read as asked",
         settings(FrameRange{1, 3}),
         sequence(1, 9, 2),
         {1, 3},
         false,
         3,
         {24, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is caught here, so an unexpected refusal fails the test and the remaining rows
        // do not run.
        const FrameChoice choice = chooseFrames(c.settings, c.info);
        EXPECT_EQ(choice.frames.range.first, c.range.first);
        EXPECT_EQ(choice.frames.range.last, c.range.last);
        EXPECT_EQ(choice.frames.untilSourceEnds, c.untilSourceEnds);
        EXPECT_EQ(choice.frames.expectedCount, c.expected);
        EXPECT_EQ(choice.fps.num, c.fps.num);
        EXPECT_EQ(choice.fps.den, c.fps.den);
    }
}

TEST(FrameSelection, RefusesFramesTheInputDoesNotHave) {
    struct Case {
        const char* what;
        RenderSettings settings;
        media::SourceInfo info;
        bool usage;  // else a RunError
        const char* message;
    };
    // Asking for frames that cannot be had is a usage error; a sequence with a gap or without
    // files is a run error. In the last row movie({}) has no frame count, so only the limit that
    // comes with its rate can refuse the range.
    const Case cases[] = {
        {"past a movie's end", settings(FrameRange{40, 48}), movie(48), true,
         "--frames: frame 48 is past the end of in_%04d.png, which has 48 frames (0 to 47)"},
        {"a gap in a sequence", settings({}), sequence(1, 9, 4), false,
         "in_%04d.png: frame 4 (in_0004.png) is missing between frames 1 and 9 on disk"},
        {"no files at all", settings({}), media::SourceInfo{}, false,
         "in_%04d.png: no files of this sequence were found"},
        {"past the frame times of the movie's rate", settings(FrameRange{0, 2145339}), movie({}),
         true, "--frames: frame 2145339 is past frame 2145338"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            chooseFrames(c.settings, c.info);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_TRUE(c.usage);
            // Only a part of the message has to match, so text around it may change without
            // breaking the row.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const RunError& error) {
            EXPECT_FALSE(c.usage);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace pipeline
