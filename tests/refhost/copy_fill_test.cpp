// copyImage and fillImage over straight ARGB images of either row order.
#include <gtest/gtest.h>

#include <cmath>

#include "refhost/error.h"
#include "refhost/services.h"
#include "test_images.h"

namespace refhost {
namespace {

using test::compare;

constexpr RowOrder Orders[] = {RowOrder::TopDown, RowOrder::BottomUp};

TEST(CopyImage, EqualSizesCopyExactlyAcrossRowOrders) {
    // All four pairings are tried, because copying rows in memory order would turn the picture
    // upside down whenever the two orders differ.
    for (RowOrder from : Orders) {
        for (RowOrder to : Orders) {
            SCOPED_TRACE(int(from) * 2 + int(to));
            const Image src = test::noiseImage(13, 7, 3, 0, from);
            Image dst(13, 7, to);
            ImageWorld s = src.readOnlyWorld(), d = dst.world();
            ASSERT_EQ(copyImage(s, d), NoError);
            EXPECT_EQ(compare(src, dst).pixels, 0);
        }
    }
}

TEST(CopyImage, RectanglesSelectTheRegions) {
    const Image src = test::noiseImage(10, 10, 5);
    Image dst(6, 6);
    ImageWorld s = src.readOnlyWorld(), d = dst.world();
    // Rectangles read left, top, right, bottom, with right and bottom excluded. Both cover 3 by 2
    // pixels, so nothing is resampled, and target pixel (1, 2) comes from source pixel (2, 3).
    // That is the offset of one in each direction used below.
    const ImageRect from{2, 3, 5, 5}, to{1, 2, 4, 4};
    ASSERT_EQ(copyImage(s, d, &from, &to), NoError);
    for (std::int32_t y = 0; y < 6; ++y) {
        for (std::int32_t x = 0; x < 6; ++x) {
            const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(dst.pixel(x, y), inside ? src.pixel(x + 1, y + 1) : Pixel{}) << x << "," << y;
        }
    }
    // The right edge 11 passes the image width of 10. A source rectangle that overhangs is
    // refused, not clipped.
    const ImageRect outside{8, 8, 11, 10};
    EXPECT_EQ(copyImage(s, d, &outside, nullptr), HostErrorInvalidArgument);
}

TEST(CopyImage, EnlargesBilinearlyAtPixelCentres) {
    // Two grey pixels, 0 and 240, stretched to 4: centres at source 0.25,
    // 0.75, 1.25, 1.75; edge pixels repeat beyond the centres of the ends.
    Image src(2, 1);
    src.setPixel(0, 0, Pixel{255, 0, 0, 0});
    src.setPixel(1, 0, Pixel{255, 240, 240, 240});
    Image dst(4, 1);
    ImageWorld s = src.readOnlyWorld(), d = dst.world();
    ASSERT_EQ(copyImage(s, d), NoError);
    // Source centres sit at 0.5 and 1.5. Position 0.75 is a quarter of the way, giving 60, and
    // 1.25 is three quarters, giving 180. The outer two positions lie beyond the centres and take
    // the end values.
    const std::uint8_t expected[] = {0, 60, 180, 240};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.pixel(x, 0).r, expected[x]) << x;
}

TEST(CopyImage, FiltersInPremultipliedForm) {
    // Transparent red beside opaque blue: a straight-colour filter would
    // bleed the invisible red into the result.
    Image src(8, 8);
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) {
            src.setPixel(x, y, x % 2 == 0 ? Pixel{0, 255, 0, 0} : Pixel{255, 0, 0, 255});
        }
    }
    // Four columns each cover one red and one blue source column, for an alpha near 127.5. Three
    // columns cover 8/3 source columns each, so their share of opaque ones varies, which is why
    // alpha gets a wide tolerance.
    for (const auto& [w, h] : {std::pair{4, 4}, std::pair{3, 5}, std::pair{1, 1}}) {
        SCOPED_TRACE(w * 10 + h);
        Image dst(w, h);
        ImageWorld s = src.readOnlyWorld(), d = dst.world();
        ASSERT_EQ(copyImage(s, d), NoError);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                const Pixel p = dst.pixel(x, y);
                // Colour is checked exactly although alpha is not: red has zero weight at alpha 0,
                // and dividing by the resulting alpha must bring blue back to 255.
                EXPECT_EQ(p.r, 0);
                EXPECT_EQ(p.b, 255);
                EXPECT_NEAR(p.a, 128, 40);
            }
        }
    }
}

TEST(CopyImage, StrongReductionAveragesInsteadOfAliasing) {
    const Image fine = test::checkerboard(512, 384);
    // The sizes cover uneven ratios, an exact 32 to 1 in both directions, and very different
    // ratios per axis: 50 by 3 shrinks by 10.24 across and 128 down.
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{16, 12}, std::pair{50, 3}}) {
        SCOPED_TRACE(w * 100 + h);
        Image dst(w, h);
        ImageWorld s = fine.readOnlyWorld(), d = dst.world();
        ASSERT_EQ(copyImage(s, d), NoError);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                EXPECT_NEAR(dst.pixel(x, y).g, 127.5, 3.0) << x << "," << y;
                EXPECT_EQ(dst.pixel(x, y).a, 255);
            }
        }
    }
}

TEST(CopyImage, LargeCopiesKeepEveryRowOfARamp) {
    // Copies large enough to be resampled in bands on several threads: a
    // ramp stays a ramp in every row and column, whatever the row order.
    Image ramp(1020, 760);
    // The divisors keep both ramps within a byte: the last column gives 1019/4 = 254 and the last
    // row 759/3 = 253, so no value wraps round.
    for (std::int32_t y = 0; y < 760; ++y) {
        for (std::int32_t x = 0; x < 1020; ++x) {
            ramp.setPixel(
                x, y,
                Pixel{255, static_cast<std::uint8_t>(x / 4), static_cast<std::uint8_t>(y / 3), 9});
        }
    }
    // The first size shrinks the ramp and the second enlarges it, so both directions of resampling
    // are covered.
    for (const auto& [w, h] : {std::pair{481, 270}, std::pair{1500, 900}}) {
        for (RowOrder order : Orders) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " order " << int(order));
            const Image src = ramp.clone(order);
            Image dst(w, h, order);
            ImageWorld s = src.readOnlyWorld(), d = dst.world();
            ASSERT_EQ(copyImage(s, d), NoError);
            // Away from the edges, the source point of each centre.
            for (std::int32_t y = 4; y < h - 4; ++y) {
                for (std::int32_t x = 4; x < w - 4; ++x) {
                    // Adding 0.5 moves to the pixel's centre, the ratio scales it to the source,
                    // and subtracting 0.5 returns to pixel indices. For w = 1500, x = 4 maps to
                    // 4.5 * 0.68 - 0.5 = 2.56.
                    const double u = (x + 0.5) * 1020.0 / w - 0.5, v = (y + 0.5) * 760.0 / h - 0.5;
                    const Pixel p = dst.pixel(x, y);
                    // The stored ramp was cut down to whole numbers, up to 0.75 below x / 4, while
                    // u / 4 keeps its fraction. The tolerance has to hold that and the rounding of
                    // the result.
                    ASSERT_NEAR(p.r, u / 4, 1.5) << x << "," << y;
                    ASSERT_NEAR(p.g, v / 3, 1.5) << x << "," << y;
                    ASSERT_EQ(p.a, 255);
                }
            }
        }
    }
}

TEST(CopyImage, KeepsAFlatColourAtAnySize) {
    // Alpha 200 makes the premultiplied round trip count: 10 becomes 10 * 200/255 = 7.84 and still
    // has to come back as exactly 10.
    const Image src = test::solidImage(37, 23, Pixel{200, 10, 120, 250}, RowOrder::BottomUp);
    // The last two sizes shrink one axis while enlarging the other.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 90}, std::pair{111, 7}}) {
        SCOPED_TRACE(w * 100 + h);
        Image dst(w, h, RowOrder::BottomUp);
        ImageWorld s = src.readOnlyWorld(), d = dst.world();
        ASSERT_EQ(copyImage(s, d), NoError);
        EXPECT_EQ(compare(dst, test::solidImage(w, h, Pixel{200, 10, 120, 250})).pixels, 0);
    }
}

TEST(FillImage, ClearsEveryByteOrFillsAClippedRectangle) {
    for (RowOrder order : Orders) {
        // Starting from noise makes any byte the clearing misses show up in the comparison.
        Image img = test::noiseImage(6, 5, 9, 0, order);
        ImageWorld w = img.world();
        ASSERT_EQ(fillImage(w), NoError);
        EXPECT_EQ(compare(img, Image(6, 5)).pixels, 0);

        const Pixel8 colour{255, 1, 2, 3};
        // The rectangle overhangs the top and the right edge. Unlike a copy, a fill clips it,
        // leaving columns 4 and 5 of rows 0 and 1. Rows count from the top of the picture in both
        // row orders.
        const ImageRect rect{4, -2, 9, 2};
        ASSERT_EQ(fillImage(w, &colour, &rect), NoError);
        for (std::int32_t y = 0; y < 5; ++y) {
            for (std::int32_t x = 0; x < 6; ++x) {
                const bool inside = x >= 4 && y < 2;
                EXPECT_EQ(img.pixel(x, y), inside ? (Pixel{255, 1, 2, 3}) : Pixel{});
            }
        }
    }
}

}  // namespace
}  // namespace refhost
