// A whole session through FilterMain in the host's order: global set-up,
// parameter set-up, frame set-up and a blurred, mirrored, phase-shifted
// render, then tear-down with nothing left acquired.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "entry_fixture.h"
#include "host/host_interface.h"

namespace quiltra {
namespace {

using test::angleParam;
using test::Call;
using test::checkboxParam;
using test::GlobalSetUpTest;
using test::sliderParam;

using CommandSequenceTest = GlobalSetUpTest;

TEST_F(CommandSequenceTest, BlurredMirroredPhaseShiftedFrame) {
    ASSERT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), NoError);

    // A 20 x 20 layer in 10 x 10 tiles: a 3 x 3 block covers the output.
    host.setLayer(20, 20);
    host.param(2) = sliderParam(50.0);
    host.param(3) = sliderParam(50.0);
    host.param(6) = checkboxParam(true);
    host.param(7) = angleParam(360.0);  // no visible shift, but odd rows wrap a column
    host.param(8) = checkboxParam(true);
    host.out()->outWidth = 20;
    host.out()->outHeight = 20;
    ASSERT_EQ(FilterMain(CommandFrameSetup, host.in(), host.out(), host.params(), nullptr),
              NoError);
    ASSERT_EQ(host.out()->outWidth, 20);
    ASSERT_EQ(host.out()->outHeight, 20);

    host.in()->shutterAngle = 32768;
    host.clearCalls();
    ImageWorld* output = host.output(host.out()->outWidth, host.out()->outHeight);
    ASSERT_EQ(FilterMain(CommandRender, host.in(), host.out(), host.params(), output), NoError);

    // Images in the order of first need: the tile, then the copy flipped both
    // ways for (0, -1), whose wrapped column is -1; left-right for (-1, 0);
    // top-bottom for (-1, -1), whose wrapped column is -2.
    const std::vector<Call> made = host.callsOf("newImage");
    ASSERT_EQ(made.size(), 4u);
    const void* tile = made[0].pointers.at(1);
    const void* both = made[1].pointers.at(1);
    const void* leftRight = made[2].pointers.at(1);
    const void* topBottom = made[3].pointers.at(1);
    const std::vector<std::pair<const char*, const void*>> expected = {
        {"(0, 0)", tile},       {"(0, -1)", both},      {"(0, 1)", both},
        {"(-1, 0)", leftRight}, {"(1, 0)", leftRight},  {"(-1, -1)", topBottom},
        {"(1, -1)", topBottom}, {"(-1, 1)", topBottom}, {"(1, 1)", topBottom},
    };
    ASSERT_EQ(host.transforms().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(host.transforms()[i].source, expected[i].second);
        EXPECT_EQ(host.transforms()[i].matrixCount, 17);
    }
    EXPECT_EQ(host.countOf("checkoutParam"), 8);
    EXPECT_EQ(host.countOf("checkinParam"), 8);
    EXPECT_EQ(host.countOf("disposeImage"), 4);
}

TEST_F(CommandSequenceTest, HostWithoutTextsGetsTheDefaultsAndEmptyNames) {
    host.failAll("getString", 1);  // every lookup gives no text

    ASSERT_EQ(FilterMain(CommandAbout, host.in(), host.out(), nullptr, nullptr), NoError);
    EXPECT_EQ(std::string(host.out()->message).rfind("Quiltra, v1.9#{cr}", 0), 0u)
        << host.out()->message;

    ASSERT_EQ(FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr), NoError);
    ASSERT_EQ(host.addedParams().size(), 8u);
    for (const EffectParam& param : host.addedParams()) EXPECT_STREQ(param.name, "");

    host.out()->outWidth = 20000;
    host.out()->outHeight = 10;
    host.param(4) = sliderParam(200.0);
    EXPECT_EQ(FilterMain(CommandFrameSetup, host.in(), host.out(), host.params(), nullptr),
              ErrorOutputTooLarge);
    EXPECT_STREQ(host.out()->message,
                 "Quiltra cannot allocate a buffer larger than 30000 pixels in either dimension.");
}

}  // namespace
}  // namespace quiltra
