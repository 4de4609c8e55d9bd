// formatText and copyText: printf over 32-bit integers, never past capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "refhost/error.h"
#include "refhost/services.h"

namespace refhost {
namespace {

// Runs formatText and copyText over tables of inputs and checks both the returned code and the
// bytes left in the buffer. The first test covers which conversions are understood, the second
// what happens at each capacity, and the third null and extreme input. Every format case passes
// three integers; those its format does not use are ignored.
TEST(FormatText, FollowsPrintfForIntegerConversions) {
    struct Case {
        const char* format;
        int a, b, c;
        const char* expected;
    };
    // A star takes an argument of its own: in the seventh case 4 is the width, 7 the value and 9
    // goes to %.3d. Length prefixes are accepted, but the arguments remain 32-bit, so -1 under %u
    // prints 4294967295.
    const Case cases[] = {
        {"Quiltra, v%ld.%ld", 1, 9, 0, "Quiltra, v1.9"},
        {"larger than %d pixels", 30000, 0, 0, "larger than 30000 pixels"},
        {"%5d|%-4d|%04d", 42, 7, -3, "   42|7   |-003"},
        {"%x %X %o", 255, 255, 8, "ff FF 10"},
        {"%u", -1, 0, 0, "4294967295"},
        {"%+d %i", 5, -6, 0, "+5 -6"},
        {"%*d|%.3d", 4, 7, 9, "   7|009"},
        {"%lld %hd %zd", -1, 2, 3, "-1 2 3"},
        {"100%%", 0, 0, 0, "100%"},
        // Not integer conversions: copied, and no argument is taken.
        {"%s %d", 12, 0, 0, "%s 12"},
        {"%f %n %d", 5, 0, 0, "%f %n 5"},
        {"50%", 1, 0, 0, "50%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        char buffer[64];
        EXPECT_EQ(formatText(buffer, sizeof buffer, c.format, c.a, c.b, c.c), NoError);
        EXPECT_STREQ(buffer, c.expected);
    }
}

TEST(TextServices, NeverWriteBeyondCapacity) {
    struct Case {
        std::size_t capacity;
        const char* expected;
        ErrorCode code;
    };
    // "id 12345" is 8 characters.
    const Case cases[] = {{0, "", HostErrorTruncated},    {1, "", HostErrorTruncated},
                          {4, "id ", HostErrorTruncated}, {8, "id 1234", HostErrorTruncated},
                          {9, "id 12345", NoError},       {16, "id 12345", NoError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Larger than the largest capacity of 16, so that bytes beyond the limit exist and can be
        // inspected.
        char formatted[20], copied[20];
        std::memset(formatted, '#', sizeof formatted);
        std::memset(copied, '#', sizeof copied);
        EXPECT_EQ(formatText(formatted, c.capacity, "id %d", 12345), c.code);
        EXPECT_EQ(copyText(copied, c.capacity, "id 12345"), c.code);
        for (const char* b : {formatted, copied}) {
            // With capacity 0 not even a terminator may be written, so there is no string to
            // compare.
            if (c.capacity > 0) {
                EXPECT_STREQ(b, c.expected);
            }
            // Capacity counts the terminator: 8 holds the 7 characters "id 1234" and a zero. From
            // index 8 on, the '#' filling must be untouched.
            for (std::size_t i = c.capacity; i < sizeof formatted; ++i) ASSERT_EQ(b[i], '#') << i;
        }
    }
}

TEST(TextServices, ToleratesMissingTextsAndHugeWidths) {
    char buffer[8];
    // A null text counts as an empty one and is no error.
    EXPECT_EQ(copyText(buffer, sizeof buffer, nullptr), NoError);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(formatText(buffer, sizeof buffer, nullptr), NoError);
    EXPECT_STREQ(buffer, "");
    // The width asks for far more padding than fits: the 8 bytes take 7 blanks and the terminator,
    // and the digit is never reached.
    EXPECT_EQ(formatText(buffer, sizeof buffer, "%999999999d", 1), HostErrorTruncated);
    EXPECT_STREQ(buffer, "       ");
    // A null buffer with a capacity above 0 is refused before anything is written.
    EXPECT_EQ(formatText(nullptr, 4, "x"), HostErrorInvalidArgument);
}

}  // namespace
}  // namespace refhost
