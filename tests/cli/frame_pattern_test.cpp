/*
 * Checks that a pattern's text is parsed and validated on construction, and that expanding it puts
 * a frame number into an output name.
 */
#include "frame_pattern.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace cli {
namespace {

TEST(FramePattern, ExpandsEachFieldStyle) {
    struct Case {
        const char* text;
        std::int64_t frame;
        const char* expected;
        bool field;
    };
    // A minus sign is not counted in the width: -3 under %04d gives -0003, where printf would give
    // -003.
    const Case cases[] = {
        {"out/f_%04d.png", 7, "out/f_0007.png", true},
        {"f_%d.png", 7, "f_7.png", true},
        {"f_%02d.png", 12345, "f_12345.png", true},  // wider than the padding
        {"f_####.exr", 42, "f_0042.exr", true},
        {"f_#.png", 3, "f_3.png", true},
        {"100%%_%03d.png", 5, "100%_005.png", true},
        {"still.png", 9, "still.png", false},
        {"a%%b.png", 9, "a%b.png", false},
        {"f_%04d.png", -3, "f_-0003.png", true},
        {"f_%004d.png", 7, "f_0007.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FramePattern pattern(c.text);
        // An escaped %% is no field, yet expand still turns it into a single %.
        EXPECT_EQ(pattern.hasFrameField(), c.field);
        EXPECT_EQ(pattern.expand(c.frame), c.expected);
    }
}

TEST(FramePattern, RejectsAmbiguousNames) {
    for (const char* bad : {"a_%04d_%04d.png", "a_##_%d.png", "a_%s.png", "a_%4x.png", "a_%",
                            "a_%19d.png", "a_%99999999999d.png", "a_###################.png"}) {
        SCOPED_TRACE(bad);
        // Braces matter: FramePattern(bad); would declare a variable named bad instead of
        // constructing from the text.
        EXPECT_THROW(FramePattern{bad}, UsageError);
    }
}

}  // namespace
}  // namespace cli
