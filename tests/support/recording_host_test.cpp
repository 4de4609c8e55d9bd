// The few host behaviours the module's tests lean on without seeing them:
// 32-bit "%ld", bounded texts, image addressing and failure counting.
#include "recording_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace quiltra::test {
namespace {

TEST(RecordingHost, FormatsLongConversionsFromThirtyTwoBitIntegersWithinCapacity) {
    RecordingHost host;
    const HostUtilities& u = *host.in()->utilities;
    // The numbers go in as 32-bit integers although "%ld" would read a 64-bit long on some
    // platforms, so formatText must not hand them to plain printf unchanged.
    std::array<char, 64> buffer{};
    u.formatText(buffer.data(), buffer.size(), "v%ld.%ld %d%%", std::int32_t{1}, std::int32_t{9},
                 std::int32_t{-7});
    EXPECT_STREQ(buffer.data(), "v1.9 -7%");

    std::array<char, 8> small{};
    small.fill('#');
    // Capacity 5 leaves four characters plus the terminator, so "30000 pixels" becomes "3000", and
    // the '#' at index 5 shows nothing was written past the limit.
    u.formatText(small.data(), 5, "%ld pixels", std::int32_t{30000});
    EXPECT_STREQ(small.data(), "3000");
    EXPECT_EQ(small[5], '#');
    u.copyText(small.data(), 3, "Quiltra");
    EXPECT_STREQ(small.data(), "Qu");
}

TEST(RecordingHost, CopiesWholeImagesWithNearestNeighbourInEitherRowDirection) {
    RecordingHost host;
    const HostUtilities& u = *host.in()->utilities;
    ImageWorld* source = host.makeImage(2, 2);
    // Each source pixel gets a distinct value (0, 1, 10, 11), so a copied value tells which pixel
    // it came from.
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 2; ++x)
            pixelAt(*source, x, y)[1] = static_cast<std::uint8_t>(10 * y + x);
    }
    // Must precede newImage, whose tile then has a negative stride: 4 pixels of 4 bytes give -16.
    host.setBottomUpImages(true);
    ImageWorld tile{};
    ASSERT_EQ(u.newImage(host.in()->effectRef, 4, 4, 1, &tile), NoError);
    EXPECT_EQ(tile.rowBytes, -16);
    u.copyImage(host.in()->effectRef, source, &tile, nullptr, nullptr);
    for (std::int32_t y = 0; y < 4; ++y) {
        for (std::int32_t x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            // Integer division maps each 2x2 block to one source pixel: x 3, y 1 expects 1.
            EXPECT_EQ(pixelAt(tile, x, y)[1], 10 * (y / 2) + x / 2);
        }
    }
    EXPECT_FALSE(host.nothingLeaked());
    u.disposeImage(host.in()->effectRef, &tile);
    EXPECT_TRUE(host.nothingLeaked());
}

TEST(RecordingHost, FailsTheChosenCallAndStillCountsReleases) {
    RecordingHost host;
    HostInput& in = *host.in();
    // The second newHandle call fails, seen as null; the first checkinParam returns 5.
    host.failOn("newHandle", 2, 1);
    host.failOn("checkinParam", 1, 5);
    Handle first = in.utilities->newHandle(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(in.utilities->newHandle(8), nullptr);
    in.utilities->disposeHandle(first);

    EffectParam slot{};
    ASSERT_EQ(in.callbacks.checkoutParam(in.effectRef, 2, 0, 100, 2400, &slot), NoError);
    EXPECT_EQ(slot.u.slider.value, 100 * 65536);
    EXPECT_EQ(in.callbacks.checkinParam(in.effectRef, &slot), 5);
    // The check-in that reported 5 still counts as a release.
    EXPECT_TRUE(host.nothingLeaked());
    // The slot is already checked in, so this repeat is the one bad release.
    in.callbacks.checkinParam(in.effectRef, &slot);
    EXPECT_EQ(host.outstanding().badReleases, 1);
}

}  // namespace
}  // namespace quiltra::test
