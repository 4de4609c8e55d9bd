// The mirrored copy a tile shows: the parity table, lazy making through the
// host with reuse, the content of each copy, and failures while making one.
#include "render/mirrored_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "tile_fixture.h"

namespace quiltra {
namespace {

using test::TileFixture;

// The tile image gets a pattern that names each pixel, so that every copy
// can be checked against the plain definition of its flip.
constexpr std::int32_t TileWidth = 5;
constexpr std::int32_t TileHeight = 3;

// Column and row are stored as single bytes, so names stay distinct only while both sizes are at
// most 256; 5 x 3 is well within that.
std::array<std::uint8_t, 4> named(std::int32_t x, std::int32_t y) {
    return {255, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
}

std::array<std::uint8_t, 4> pixelOf(const ImageWorld& image, std::int32_t x, std::int32_t y) {
    std::array<std::uint8_t, 4> p{};
    std::memcpy(p.data(), test::pixelAt(image, x, y), 4);
    return p;
}

// The pattern is written once the base fixture has set up the tile image and before any copy is
// requested. Copies are made on demand, so each one picks up the pattern.
struct MirrorFixture : TileFixture {
    MirrorFixture()
        : TileFixture({.tileWidth = TileWidth, .tileHeight = TileHeight, .mirrorEdges = true}) {
        for (std::int32_t y = 0; y < TileHeight; ++y) {
            for (std::int32_t x = 0; x < TileWidth; ++x) {
                std::memcpy(test::pixelAt(*tileImage, x, y), named(x, y).data(), 4);
            }
        }
    }
    ErrorCode source(std::int32_t column, std::int32_t row, ImageWorld** result) {
        return tileSourceImage(host.in(), &layout, column, row, result);
    }
};

// All cases share one fixture and their order matters: newImagesAfter is a running total, so a
// repeated parity must leave it unchanged.
TEST(TileSourceImage, ParityPicksTheCopyAndEachIsMadeOnceOnFirstNeed) {
    MirrorFixture f;
    struct Case {
        std::int32_t column;
        std::int32_t row;
        const ImageWorld* expected;
        int newImagesAfter;  // copies made so far
    };
    // An odd column mirrors left to right, an odd row top to bottom. Negative indices matter
    // because -1 % 2 is -1 in C++, so a comparison with 1 would miss them. The last case has an
    // even column, INT32_MIN, and an odd row, INT32_MAX, which gives the top-to-bottom copy
    // already made.
    const Case cases[] = {
        {0, 0, f.tileImage, 0},
        {2, -2, f.tileImage, 0},
        {-1, 0, &f.flippedLeftRight, 1},
        {3, 4, &f.flippedLeftRight, 1},
        {0, -1, &f.flippedTopBottom, 2},
        {-2, 5, &f.flippedTopBottom, 2},
        {-1, 1, &f.flippedBoth, 3},
        {-3, -5, &f.flippedBoth, 3},
        {INT32_MIN, INT32_MAX, &f.flippedTopBottom, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.column << ", " << c.row << ")");
        ImageWorld* shown = nullptr;
        ASSERT_EQ(f.source(c.column, c.row, &shown), NoError);
        EXPECT_EQ(shown, c.expected);
        EXPECT_EQ(f.host.countOf("newImage"), c.newImagesAfter);
        // One copy per allocation, even for the image flipped both ways: it is made directly from
        // the tile image and does not need the other two.
        EXPECT_EQ(f.host.countOf("copyImage"), c.newImagesAfter);
    }
    // Each copy was made at the tile image's size, with flag 1, from the tile image.
    for (const test::Call& call : f.host.callsOf("newImage")) {
        EXPECT_EQ(call.ints, (std::vector<std::int64_t>{TileWidth, TileHeight, 1}));
    }
    for (const test::Call& call : f.host.callsOf("copyImage")) {
        EXPECT_EQ(call.pointers[1], f.tileImage);
        EXPECT_EQ(call.pointers[3], nullptr);
        EXPECT_EQ(call.pointers[4], nullptr);
    }
}

// The three requests cover the three odd parities, so every copy exists before the loop reads it.
// The contents are read from the fixture's images, as shown is overwritten by each request.
TEST(TileSourceImage, CopiesHoldTheFlippedTileImage) {
    MirrorFixture f;
    ImageWorld* shown = nullptr;
    ASSERT_EQ(f.source(1, 0, &shown), NoError);
    ASSERT_EQ(f.source(0, 1, &shown), NoError);
    ASSERT_EQ(f.source(1, 1, &shown), NoError);
    const std::int32_t w = TileWidth;
    const std::int32_t h = TileHeight;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
            EXPECT_EQ(pixelOf(f.flippedLeftRight, x, y), named(w - 1 - x, y));
            EXPECT_EQ(pixelOf(f.flippedTopBottom, x, y), named(x, h - 1 - y));
            EXPECT_EQ(pixelOf(f.flippedBoth, x, y), named(w - 1 - x, h - 1 - y));
            // The flips work in place, so they must run on the copy; flipping the tile image
            // itself would spoil every copy made later.
            EXPECT_EQ(pixelOf(*f.tileImage, x, y), named(x, y));  // never changed
        }
    }
}

TEST(TileSourceImage, FailuresWhileMakingACopy) {
    {
        SCOPED_TRACE("newImage refused: nothing made, tried afresh on the next need");
        MirrorFixture f;
        // Only the first newImage call fails, with code 52, which must come back unchanged. The
        // second request then succeeds, and the count of 2 includes the refused call.
        f.host.failOn("newImage", 1, 52);
        ImageWorld* shown = nullptr;
        EXPECT_EQ(f.source(1, 0, &shown), 52);
        EXPECT_EQ(shown, nullptr);
        // A null data pointer marks the copy as not made yet, so the next request allocates again.
        EXPECT_EQ(f.flippedLeftRight.data, nullptr);
        EXPECT_EQ(f.host.countOf("copyImage"), 0);
        ASSERT_EQ(f.source(1, 0, &shown), NoError);
        EXPECT_EQ(shown, &f.flippedLeftRight);
        EXPECT_EQ(f.host.countOf("newImage"), 2);
    }
    {
        SCOPED_TRACE("copy failed: the allocation is kept for disposal");
        MirrorFixture f;
        f.host.failOn("copyImage", 1, 53);
        ImageWorld* shown = nullptr;
        EXPECT_EQ(f.source(0, 1, &shown), 53);
        EXPECT_EQ(shown, nullptr);
        EXPECT_NE(f.flippedTopBottom.data, nullptr);
        // The one live image is the copy whose pixels were never filled. The caller gets error 53
        // and no image, yet the fixture's flippedTopBottom still owns the allocation.
        EXPECT_EQ(f.host.liveImages(), 1);
    }
}

}  // namespace
}  // namespace quiltra
