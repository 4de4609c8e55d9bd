/*
 * Checks how frame rates and frame ranges are read from text: good text against the exact numbers
 * expected, bad text by the UsageError it must throw.
 */
#include "value_text.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace cli {
namespace {

TEST(ValueText, FrameRates) {
    struct Case {
        const char* text;
        std::int64_t num, den;
    };
    // Rates come out in lowest terms: 50/2 is 25/1 and 12.5 is 25/2. The decimal 23.976 is taken
    // for the broadcast rate 24000/1001 and not for its literal value, 2997/125.
    const Case cases[] = {
        {"24", 24, 1},          {"30000/1001", 30000, 1001}, {"50/2", 25, 1},
        {"12.5", 25, 2},        {"23.976", 24000, 1001},     {"29.97", 30000, 1001},
        {"59.94", 60000, 1001}, {"+25", 25, 1},              {"25.0", 25, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const FrameRate rate = parseFrameRate(c.text);
        EXPECT_EQ(rate.num, c.num);
        EXPECT_EQ(rate.den, c.den);
    }
    // 3000000000 is well formed and is refused for its size.
    for (const char* bad : {"0", "-24", "24/0", "0/5", "fast", "24/", "1/2/3", "3000000000", "2..5", "/3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseFrameRate(bad), UsageError);
    }
}

TEST(ValueText, FrameRanges) {
    struct Case {
        const char* text;
        std::int64_t first, last;
    };
    // Both ends belong to the range, so a single number is a range whose first and last frames are
    // equal.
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

}  // namespace
}  // namespace cli
