// Frame set-up: the output size and origin answered to the host, and the
// refusal of an output above the limit.
#include <gtest/gtest.h>

#include <string>

#include "entry_fixture.h"
#include "host/host_interface.h"

namespace quiltra {
namespace {

using test::GlobalSetUpTest;
using test::sliderParam;

using FrameSetupTest = GlobalSetUpTest;

constexpr const char* RefusalText =
    "Quiltra cannot allocate a buffer larger than 30000 pixels in either dimension.";

// The first size is the layer's, which the host places in outWidth and outHeight before the call;
// the second is what those same fields must hold afterwards.
struct FrameCase {
    const char* name;
    std::int32_t width, height;
    double outputWidth, outputHeight;  // percent
    ErrorCode code;
    std::int32_t outWidth, outHeight, originX, originY;
};

TEST_F(FrameSetupTest, AnswersOrRefuses) {
    // The margin on each side is rounded up to whole pixels: 101 at 150 % is 151.5, a margin of
    // 25.25, so the origin is 26 and the width 101 + 2 * 26 = 153. The limit applies after that
    // rounding: 15001 at 200 % has margins of 7501 and needs 30003, above 30000.
    const FrameCase cases[] = {
        {"same size", 640, 480, 100, 100, NoError, 640, 480, 0, 0},
        {"fractional edge", 101, 480, 150, 100, NoError, 153, 480, 26, 0},
        {"zero becomes one", 100, 100, 0, 0, NoError, 1, 1, -50, -50},
        {"largest", 15000, 10, 200, 100, NoError, 30000, 10, 7500, 0},
        {"too wide", 15001, 10, 200, 100, ErrorOutputTooLarge, 15001, 10, 7501, 0},
        {"too high", 10, 15001, 100, 200, ErrorOutputTooLarge, 10, 15001, 0, 7501},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is reused, so the flag and message are cleared; otherwise the second refusal
        // could pass on what the first one left.
        host.out()->outFlags = 0;
        host.out()->message[0] = '\0';
        host.out()->outWidth = c.width;
        host.out()->outHeight = c.height;
        host.param(4) = sliderParam(c.outputWidth);
        host.param(5) = sliderParam(c.outputHeight);
        EXPECT_EQ(FilterMain(CommandFrameSetup, host.in(), host.out(), host.params(), nullptr),
                  c.code);
        // A refusal leaves the size as the host sent it, yet the origin is still answered, as in
        // the 7501 rows.
        EXPECT_EQ(host.out()->outWidth, c.outWidth);
        EXPECT_EQ(host.out()->outHeight, c.outHeight);
        EXPECT_EQ(host.out()->outOriginX, c.originX);
        EXPECT_EQ(host.out()->outOriginY, c.originY);
        if (c.code == NoError) {
            EXPECT_EQ(host.out()->outFlags, 0u);
        } else {
            EXPECT_EQ(host.out()->outFlags, OutFlagDisplayMessage);
            EXPECT_STREQ(host.out()->message, RefusalText);
        }
    }
}

TEST_F(FrameSetupTest, RefusalUsesALocalisedTextOnlyWhenItIsASafeFormat) {
    struct Case {
        const char* localised;
        const char* expected;
    };
    // A localised text is used when it has exactly one %d, with at most a modest width. Other
    // texts give way to the built-in one, since a %s or a second %d would not match the single
    // number supplied.
    const Case cases[] = {
        {"Maximum %d pixels.", "Maximum 30000 pixels."},
        {"Maximum %5d pixels.", "Maximum 30000 pixels."},
        {"Maximum %999999999d pixels.", RefusalText},
        {"Maximum %s pixels.", RefusalText},
        {"Maximum %d x %d pixels.", RefusalText},
        {"No number.", RefusalText},
    };
    // Set once for all cases: 20000 at 200 % is refused, and a refusal leaves these sizes
    // unchanged for the next call.
    host.out()->outWidth = 20000;
    host.out()->outHeight = 10;
    host.param(4) = sliderParam(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localised);
        host.setString(11, c.localised);
        EXPECT_EQ(FilterMain(CommandFrameSetup, host.in(), host.out(), host.params(), nullptr),
                  ErrorOutputTooLarge);
        EXPECT_STREQ(host.out()->message, c.expected);
    }
}

}  // namespace
}  // namespace quiltra
