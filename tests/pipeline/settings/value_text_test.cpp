/*
 * Checks the small text helpers: printable, which escapes control characters for messages,
 * parseFrameRate, and parseFrameRange with its counterpart formatFrameRange. Each is a plain
 * function from text to value or back, so the tests are tables of input and expected result. Frame
 * rates must come out as an exact reduced fraction, and frame lists as the frames they stand for,
 * in rising order. Input that cannot be read must throw a UsageError.
 */
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/settings/value_text.h>

#include <vector>

namespace pipeline {
namespace {

TEST(ValueText, PrintableTextSendsTheTerminalNoControl) {
    struct Case {
        // Strings rather than const char*, because one case contains a NUL, which would cut a C
        // string short.
        std::string text, shown;
    };
    // Some literals are split after \x9b because a hex escape takes in all hex digits that follow,
    // and "31" would become part of it. The last UTF-8 character has the bytes 9f, 8e and 9e,
    // which alone would be C1 controls but here must stay.
    const Case cases[] = {
        {"plain name.png", "plain name.png"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("nul\0", 4), "nul\\x00"},
        {"\x1b]0;T\x07\x7f", "\\x1b]0;T\\x07\\x7f"},
        // C1 controls as UTF-8 (CSI is U+009B) and as bytes of their own.
        {"a\xc2\x9b"
         "31m",
         "a\\xc2\\x9b"
         "31m"},
        {"a\x9b"
         "31m",
         "a\\x9b"
         "31m"},
        // Letters keep their bytes, in UTF-8 (\xc5\x9b is one) or Latin-1.
        {"\xc5\x9bwi\xc4\x99to caf\xc3\xa9 \xf0\x9f\x8e\x9e",
         "\xc5\x9bwi\xc4\x99to caf\xc3\xa9 \xf0\x9f\x8e\x9e"},
        {"caf\xe9 \xa0", "caf\xe9 \xa0"},
    };
    for (const auto& c : cases) {
        // Prints the escaped form on failure, so that the test's own output sends no control
        // characters either.
        EXPECT_EQ(printable(c.text), c.shown) << c.shown;
    }
}

TEST(ValueText, FrameRates) {
    struct Case {
        const char* text;
        std::int64_t num, den;
    };
    // Fractions are reduced, so 50/2 gives 25/1. A decimal that is a rounded N*1000/1001 becomes
    // that exact rate: 24000/1001 is 23.97602..., written 23.976, and 0.999 gives 1000/1001 in the
    // same way.
    const Case cases[] = {
        {"24", 24, 1},
        {"30000/1001", 30000, 1001},
        {"50/2", 25, 1},
        {"12.5", 25, 2},
        {"23.976", 24000, 1001},
        {"29.97", 30000, 1001},
        {"59.94", 60000, 1001},
        {"+25", 25, 1},
        {"25.0", 25, 1},
        {"2.5e1", 25, 1},
        {".5", 1, 2},
        {"0.000001", 1, 1000000},
        {"1e-6", 1, 1000000},
        {"0.999", 1000, 1001},
        {"1/1000000000", 1, 1000000000},
        {"2147483647", 2147483647, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FrameRate rate = parseFrameRate(c.text);
        EXPECT_EQ(rate.num, c.num);
        EXPECT_EQ(rate.den, c.den);
    }
}

TEST(ValueText, BadFrameRatesSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* expected;  // in the message
    };
    // The range is reported ahead of the decimal places: 0.0000004 has seven places but is named
    // as too small, while 0.0000015 is within the range and fails for its places.
    const Case cases[] = {
        {"0", "must be above 0"},
        {"-24", "must be above 0"},
        {"0/5", "must be above 0"},
        {"24/0", "divides by zero"},
        // Tiny decimals are no broadcast rate, nor zero.
        {"1e-9", "\"1e-9\" is outside 0.000001 to 2147483647"},
        {"0.0000004", "is outside 0.000001 to 2147483647"},
        {"3000000000", "is outside 0.000001 to 2147483647"},
        // Places beyond the sixth were rounded away without a word.
        {"0.0000015", "more than 6 decimal places"},
        {"24.0000001", "more than 6 decimal places"},
        {"1/3000000000", "above 2147483647"},
        {"fast", "expected a frame rate"},
        {"24/", "expected a frame rate"},
        {"1/2/3", "expected a frame rate"},
        {"2..5", "expected a frame rate"},
        {"/3", "expected a frame rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseFrameRate(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
                << error.what();
        }
    }
}

TEST(ValueText, FrameRanges) {
    struct Case {
        const char* text;
        std::int64_t first, last;
    };
    for (const auto& c : {Case{"0-47", 0, 47}, Case{"12", 12, 12}, Case{"5-5", 5, 5}}) {
        SCOPED_TRACE(c.text);
        const FrameRange range = parseFrameRange(c.text);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.last, c.last);
    }
    for (const char* bad : {"", "10-2", "-3", "1-", "a-b", "1-2-3", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseFrameRange(bad), UsageError);
    }
}

TEST(ValueText, FrameListsInOiiotoolsForms) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> frames;
        const char* written;  // as formatFrameRange gives it back
    };
    // A step need not land on the end of its range: 1-10x2 stops at 9, so last is 9 and the text
    // is written back as 1-9x2. With 5-6x9 only frame 5 remains, written as a single number.
    const Case cases[] = {
        {"1-10x2", {1, 3, 5, 7, 9}, "1-9x2"},
        {"1,5,7", {1, 5, 7}, "1,5,7"},
        {"0-2,10-16x3,20", {0, 1, 2, 10, 13, 16, 20}, "0-2,10-16x3,20"},
        {"3-4x1", {3, 4}, "3-4"},
        {"7", {7}, "7"},
        {"5-6x9", {5}, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FrameRange range = parseFrameRange(c.text);
        ASSERT_EQ(range.count(), static_cast<std::int64_t>(c.frames.size()));
        std::vector<std::int64_t> frames;
        // The index runs across all parts of the list: in 0-2,10-16x3,20 index 4 is frame 13.
        for (std::int64_t i = 0; i < range.count(); ++i) frames.push_back(range.at(i));
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(range.first, c.frames.front());
        EXPECT_EQ(range.last, c.frames.back());
        EXPECT_EQ(formatFrameRange(range), c.written);
        EXPECT_EQ(parseFrameRange(formatFrameRange(range)).count(), range.count());
    }
    // Frames must rise strictly, so "5,1" and the repeated 5 in "1-5,5" are refused. A step has to
    // be at least 1 and needs a range to apply to.
    for (const char* bad :
         {"1,", ",1", "5,1", "1-5,5", "1-10x0", "1-10x-2", "1x2", "1-10x", "1-10x2x3", "1;5"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseFrameRange(bad), UsageError);
    }
}

}  // namespace
}  // namespace pipeline
