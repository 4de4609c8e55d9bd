// In-place flips: whole pixels move to their mirrored place, in either row
// direction, and nothing outside the pixels (row padding) is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "render/mirrored_images.h"
#include "test_image.h"

namespace quiltra {
namespace {

using test::patternPixel;
using test::TestImage;

// One image shape for the flips. The bottomUp flag selects the row direction in memory, while x
// and y in the checks stay logical coordinates, so the same expectation serves both directions.
struct FlipCase {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    bool bottomUp;
    std::int32_t padding;
};

// Odd sizes have a middle column or row that must stay put: at width 5, x = 2 takes its pixel from
// 5 - 1 - 2 = 2. The two empty shapes must still return NoError.
constexpr FlipCase FlipCases[] = {
    {"odd width and height", 5, 3, false, 0},
    {"even square with padding", 4, 4, false, 8},
    {"one pixel", 1, 1, false, 0},
    {"one column, bottom-up", 1, 4, true, 0},
    {"one row, bottom-up, padded", 3, 1, true, 4},
    {"odd sizes, bottom-up, padded", 7, 5, true, 4},
    {"no columns", 0, 3, false, 4},
    {"no rows", 3, 0, false, 0},
};

// Where the pixel now at (x, y) came from.
using Source = std::function<std::array<std::uint8_t, 4>(std::int32_t, std::int32_t)>;

// Reads the size from the image itself. With no columns or no rows the loops compare nothing, and
// the padding check is what remains. A failed ASSERT_EQ leaves only this helper, so the caller
// goes on with its next block.
void expectImage(TestImage& image, const Source& expected) {
    for (std::int32_t y = 0; y < image.world()->height; ++y) {
        for (std::int32_t x = 0; x < image.world()->width; ++x) {
            ASSERT_EQ(image.pixel(x, y), expected(x, y)) << "at (" << x << ", " << y << ")";
        }
    }
    EXPECT_TRUE(image.paddingIntact());
}

TEST(Flip, MovesEveryPixelToItsMirroredPlace) {
    for (const FlipCase& c : FlipCases) {
        SCOPED_TRACE(c.name);
        const std::int32_t w = c.width;
        const std::int32_t h = c.height;
        {
            SCOPED_TRACE("left to right");
            TestImage image(w, h, c.bottomUp, c.padding);
            image.fillPattern();
            EXPECT_EQ(flipLeftRight(image.world()), NoError);
            expectImage(image,
                        [&](std::int32_t x, std::int32_t y) { return patternPixel(w - 1 - x, y); });
        }
        {
            SCOPED_TRACE("top to bottom");
            TestImage image(w, h, c.bottomUp, c.padding);
            image.fillPattern();
            EXPECT_EQ(flipTopBottom(image.world()), NoError);
            expectImage(image,
                        [&](std::int32_t x, std::int32_t y) { return patternPixel(x, h - 1 - y); });
        }
        {
            // The flips act on separate axes, so their order does not affect the result. In the 7
            // x 5 case pixel (0, 0) ends up with the pattern of (6, 4).
            SCOPED_TRACE("both ways: half a turn");
            TestImage image(w, h, c.bottomUp, c.padding);
            image.fillPattern();
            flipTopBottom(image.world());
            flipLeftRight(image.world());
            expectImage(image, [&](std::int32_t x, std::int32_t y) {
                return patternPixel(w - 1 - x, h - 1 - y);
            });
        }
    }
}

}  // namespace
}  // namespace quiltra
