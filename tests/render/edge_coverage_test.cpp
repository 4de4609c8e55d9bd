// Border fade: the alpha of the first and last row and column scaled by the
// exact output's coverage, truncated after each scaling; colours untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "geometry/output_geometry.h"
#include "render/render_frame.h"
#include "test_image.h"

namespace quiltra {
namespace {

using test::TestImage;

std::int32_t percent(double value) { return static_cast<std::int32_t>(value * 65536.0); }

// Alpha 255 with colour bytes that must survive the fade.
constexpr std::array<std::uint8_t, 4> Opaque = {255, 10, 20, 30};

struct FadeCase {
    const char* name;
    std::int32_t layerWidth;
    std::int32_t layerHeight;
    double outputWidthPercent;
    double outputHeightPercent;
    bool bottomUp;
    std::uint8_t edgeColumnAlpha;  // first or last column, not in an edge row
    std::uint8_t edgeRowAlpha;     // first or last row, not in an edge column
    std::uint8_t cornerAlpha;      // in both
};

TEST(EdgeCoverage, FadesBorderAlphaByCoverage) {
    const FadeCase cases[] = {
        // 153 wide; left and right factors 0.25; rows not faded.
        {"101 wide at 150 %", 101, 4, 150, 100, false, 63, 255, 63},
        // The only column is both first and last: 0.75 twice.
        {"1 wide at 50 %", 1, 3, 50, 100, true, 143, 255, 143},
        // A corner is scaled by its row, truncated, then by its column: 255 -> 63 -> 15.
        {"101 x 101 at 150 %", 101, 101, 150, 150, false, 63, 63, 15},
        {"same size", 4, 3, 100, 100, false, 255, 255, 255},
        // 110 x 110 exactly, though rounding puts the exact size a hair above it.
        {"100 x 100 at 110 %", 100, 100, 110, 110, false, 255, 255, 255},
        // A hair below: the margin's fraction is 1 - 2e-15, a full first column.
        {"25 wide at 116 %", 25, 3, 116, 100, false, 255, 255, 255},
        {"15 wide at 820 %", 15, 3, 820, 100, false, 255, 255, 255},
        {"50 wide at 116 %", 50, 3, 116, 100, false, 255, 255, 255},
        // The only row is both first and last: 0.75 twice, as for the column.
        {"1 high at 50 %", 3, 1, 100, 50, false, 255, 143, 143},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputGeometry g =
            computeOutputGeometry(c.layerWidth, c.layerHeight, percent(c.outputWidthPercent),
                                  percent(c.outputHeightPercent));
        const std::int32_t width = std::max(g.pixelWidth, 1);
        const std::int32_t height = std::max(g.pixelHeight, 1);
        TestImage image(width, height, c.bottomUp, 4);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                image.setPixel(x, y, Opaque);
            }
        }

        fixEdgeCoverage(image.world(), g);

        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                const bool edgeColumn = x == 0 || x == width - 1;
                const bool edgeRow = y == 0 || y == height - 1;
                const std::uint8_t alpha = edgeColumn && edgeRow ? c.cornerAlpha
                                           : edgeColumn          ? c.edgeColumnAlpha
                                           : edgeRow             ? c.edgeRowAlpha
                                                                 : 255;
                const auto p = image.pixel(x, y);
                ASSERT_EQ(p, (std::array<std::uint8_t, 4>{alpha, Opaque[1], Opaque[2], Opaque[3]}))
                    << "at (" << x << ", " << y << ")";
            }
        }
        EXPECT_TRUE(image.paddingIntact());
    }
}

TEST(EdgeCoverage, ImageWithoutColumnsIsLeftAlone) {
    // The geometry asks for a fade of every column, but there is none: the
    // bytes where column 0 would lie belong to nobody.
    const OutputGeometry g = computeOutputGeometry(101, 3, percent(150), percent(100));
    TestImage image(0, 3, false, 8);
    fixEdgeCoverage(image.world(), g);
    EXPECT_TRUE(image.paddingIntact());
}

}  // namespace
}  // namespace quiltra
