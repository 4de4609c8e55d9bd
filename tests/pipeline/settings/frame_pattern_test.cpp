/*
 * Checks file name patterns with a frame number field, written either as a printf-style %d or as a
 * run of # signs. The tests expand a pattern for a frame, read the frame back from a name, move a
 * pattern to another folder, and look for an output that would land on an input. They build on one
 * rule: frameOf accepts just the spelling that expand writes, so a name and its frame belong
 * together. Patterns that can't be read in one way must throw a UsageError from the constructor.
 */
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/settings/frame_pattern.h>

namespace pipeline {
namespace {

TEST(FramePattern, ExpandsEachFieldStyle) {
    struct Case {
        const char* text;
        std::int64_t frame;
        const char* expected;
        bool field;
    };
    // The width counts digits without the sign, so -3 with %04d gives -0003, where printf would
    // give -003. It is a minimum, so longer numbers aren't cut. A doubled percent sign stands for
    // one and isn't a field. INT64_MIN is listed because its magnitude doesn't fit the signed
    // type.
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
        {"f_%d.png", INT64_MIN, "f_-9223372036854775808.png", true},
        {"f_%d.png", INT64_MAX, "f_9223372036854775807.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FramePattern pattern(c.text);
        EXPECT_EQ(pattern.hasFrameField(), c.field);
        EXPECT_EQ(pattern.expand(c.frame), c.expected);
    }
}

TEST(FramePattern, RejectsAmbiguousNames) {
    // Two fields in one name, even of different styles, conversions other than d, a percent sign
    // with nothing after it, and widths that are too large, one of them past the range of an int.
    for (const char* bad : {"a_%04d_%04d.png", "a_##_%d.png", "a_%s.png", "a_%4x.png", "a_%",
                            "a_%19d.png", "a_%99999999999d.png", "a_###################.png"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FramePattern{bad}, UsageError);
    }
}

TEST(FramePattern, FrameOfInvertsExpand) {
    struct Case {
        const char* text;
        const char* name;
        std::optional<std::int64_t> frame;
    };
    // For frame 7, %04d writes 0007, so both 7 and 00007 are refused though they have the same
    // value. Numbers outside 64 bits give no frame instead of wrapping around, and a pattern
    // without a field gives none even for its own name.
    const Case cases[] = {
        {"f_%04d.png", "f_0007.png", 7},
        {"f_%04d.png", "f_12345.png", 12345},
        {"f_%04d.png", "f_-0003.png", -3},
        {"f_####.png", "f_0000.png", 0},
        // Spellings expand never writes.
        {"f_%04d.png", "f_7.png", std::nullopt},
        {"f_%04d.png", "f_00007.png", std::nullopt},
        {"f_%d.png", "f_07.png", std::nullopt},
        {"f_%04d.png", "f_+007.png", std::nullopt},
        {"f_%04d.png", "f_.png", std::nullopt},
        {"f_%04d.png", "f_00x7.png", std::nullopt},
        {"f_%04d.png", "g_0007.png", std::nullopt},
        {"f_%04d.png", "f_0007.png.png", std::nullopt},
        {"f_%04d.png", "f_99999999999999999999.png", std::nullopt},
        {"f_%d.png", "f_-9223372036854775808.png", INT64_MIN},
        {"f_%d.png", "f_-9223372036854775809.png", std::nullopt},
        {"still.png", "still.png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.name);
        EXPECT_EQ(FramePattern(c.text).frameOf(c.name), c.frame);
    }
}

TEST(FramePattern, MovesToAnotherFolder) {
    struct Case {
        const char* text;
        const char* folder;
        const char* moved;  // frame 3 in "/r"
    };
    // The folder is the part before the path component that holds the field, or before the file
    // name if there is no field. Only that part is replaced, so shot_0003 survives the move.
    const Case cases[] = {
        {"f_%04d.png", "", "/r/f_0003.png"},
        {"a/b/f_%04d.png", "a/b/", "/r/f_0003.png"},
        {"a/%04d.png", "a/", "/r/0003.png"},
        {"shot_%04d/a.png", "", "/r/shot_0003/a.png"},  // the field names the folder
        {"x/shot_####/a.png", "x/", "/r/shot_0003/a.png"},
        {"/x/still.png", "/x/", "/r/still.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FramePattern pattern(c.text);
        EXPECT_EQ(pattern.folder(), c.folder);
        EXPECT_EQ(pattern.inFolder("/r").expand(3), c.moved);
    }
}

TEST(FramePattern, FindsAnOutputFrameThatOverwritesAnInput) {
    struct Case {
        const char* reads;
        const char* writes;
        // Both ends are included, and the range limits the frames read as well as those written: a
        // pattern read only at frame 3 doesn't touch f_0002.png.
        std::int64_t first, last;
        std::optional<std::int64_t> frame;
    };
    // The result is the first frame that collides: %02d and %04d write the same name from 1000 on,
    // %06d and %d from 100000. The ranges up to 2000000000 would make a search that expands every
    // frame very slow.
    const Case cases[] = {
        {"a.png", "a.png", 4, 4, 4},
        {"a.png", "b.png", 4, 4, std::nullopt},
        {"f_%04d.png", "f_####.png", 1, 2, 1},
        {"f_%d.png", "f_#.png", 0, 5, 0},  // neither pads
        {"f_%04d.png", "g_%04d.png", 0, 2000000000, std::nullopt},
        {"f_%04d.png", "f_%04d.exr", 0, 2000000000, std::nullopt},
        // Different widths meet only once the numbers outgrow both.
        {"f_%02d.png", "f_%04d.png", 0, 999, std::nullopt},
        {"f_%02d.png", "f_%04d.png", 0, 1000, 1000},
        {"f_%06d.png", "f_%d.png", 5, 2000000000, 100000},
        {"f_%06d.png", "f_%d.png", 123456, 123457, 123456},
        // A fixed name and a pattern: only a frame in the range counts.
        {"f_0002.png", "f_####.png", 1, 2, 2},
        {"f_0002.png", "f_####.png", 3, 2000000000, std::nullopt},
        {"f_%04d.png", "f_0002.png", 2, 2, 2},
        {"f_%04d.png", "f_0002.png", 3, 3, std::nullopt},
        {"shot_%04d/a.png", "shot_####/a.png", 0, 9, 0},
        {"shot_%04d/a.png", "shot_####/b.png", 0, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reads) + " -> " + c.writes);
        EXPECT_EQ(
            frameOverwritingAnInput(FramePattern(c.reads), FramePattern(c.writes), c.first, c.last),
            c.frame);
    }
}

}  // namespace
}  // namespace pipeline
