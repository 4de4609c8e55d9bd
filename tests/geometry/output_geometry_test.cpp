// Output size: the exact output, its pixel frame, the edge coverage, and
// frame set-up's answer or refusal.
#include "geometry/output_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quiltra {
namespace {

std::int32_t percent(double value) { return static_cast<std::int32_t>(value * 65536.0); }

struct AxisCase {
    const char* name;
    std::int32_t inputSize;
    std::int32_t value;  // 16.16 percent
    double exact;
    double edgeFraction;
    double edgePad;
    std::int32_t layerOrigin;
    std::int32_t pixelSize;
};

TEST(OutputGeometry, AxisCases) {
    const AxisCase cases[] = {
        {"same size", 640, percent(100), 640, 0, 0, 0, 640},
        {"doubled", 100, percent(200), 200, 0, 0, 50, 200},
        {"half pixel margin out", 101, percent(150), 151.5, 0.25, 0.75, 26, 153},
        {"smaller than layer", 100, percent(50.5), 50.5, 0.25, 0.75, -24, 52},
        {"small negative margin", 3, percent(50), 1.5, 0.25, 0.75, 0, 3},
        {"zero of odd width", 101, 0, 0, 0.5, 0.5, -50, 1},
        {"zero of even width", 100, 0, 0, 0, 0, -50, 0},
        {"largest accepted", 15000, percent(200), 30000, 0, 0, 7500, 30000},
        {"just too large", 15001, percent(200), 30002, 0.5, 0.5, 7501, 30003},
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both axes run the same computation; check each with the other at 100 %.
        const OutputGeometry gx = computeOutputGeometry(c.inputSize, 10, c.value, percent(100));
        EXPECT_DOUBLE_EQ(gx.exactWidth, c.exact);
        EXPECT_DOUBLE_EQ(gx.edgeFractionX, c.edgeFraction);
        EXPECT_DOUBLE_EQ(gx.edgePadX, c.edgePad);
        EXPECT_EQ(gx.layerOriginX, c.layerOrigin);
        EXPECT_EQ(gx.pixelWidth, c.pixelSize);
        EXPECT_EQ(gx.pixelHeight, 10);

        const OutputGeometry gy = computeOutputGeometry(10, c.inputSize, percent(100), c.value);
        EXPECT_DOUBLE_EQ(gy.exactHeight, c.exact);
        EXPECT_DOUBLE_EQ(gy.edgeFractionY, c.edgeFraction);
        EXPECT_DOUBLE_EQ(gy.edgePadY, c.edgePad);
        EXPECT_EQ(gy.layerOriginY, c.layerOrigin);
        EXPECT_EQ(gy.pixelHeight, c.pixelSize);
    }
}

TEST(OutputGeometry, RoundingNoiseDoesNotMoveAnEdgeOffItsPixelBoundary) {
    struct Case {
        const char* name;
        std::int32_t inputSize;
        std::int32_t value;
        std::int32_t layerOrigin;
        std::int32_t pixelSize;
    };
    // Rounding of 0.01 leaves these margins a few 1e-15 px above (or below)
    // a whole number; the edge still lies on the pixel boundary.
    const Case cases[] = {
        {"110 % of 100", 100, percent(110), 5, 110},
        {"108 % of 225", 225, percent(108), 9, 243},
        {"109 % of 200", 200, percent(109), 9, 218},
        // A hair below: the edge fraction is 1 - 2e-15, which is no sliver either.
        {"116 % of 25", 25, percent(116), 2, 29},
        {"820 % of 15", 15, percent(820), 54, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputGeometry g = computeOutputGeometry(c.inputSize, 100, c.value, percent(100));
        EXPECT_NE((g.exactWidth - c.inputSize) * 0.5, static_cast<double>(c.layerOrigin));
        EXPECT_EQ(g.layerOriginX, c.layerOrigin);
        EXPECT_EQ(g.edgeFractionX, 0.0);
        EXPECT_EQ(g.edgePadX, 0.0);
        EXPECT_EQ(g.pixelWidth, c.pixelSize);
    }

    // One 16.16 unit more puts the margin 7.6e-6 px past 50, well above the
    // epsilon: a real sliver, so the origin moves on to 51.
    const OutputGeometry sliver = computeOutputGeometry(100, 100, percent(200) + 1, percent(100));
    EXPECT_EQ(sliver.layerOriginX, 51);
    EXPECT_GT(sliver.edgeFractionX, 0.0);
    EXPECT_EQ(sliver.pixelWidth, 202);
}

TEST(OutputGeometry, AbsurdSizesSaturateInsteadOfOverflowing) {
    const OutputGeometry g = computeOutputGeometry(2000000000, 1, percent(30000), percent(100));
    EXPECT_EQ(g.pixelWidth, INT32_MAX);
    EXPECT_GT(g.pixelWidth, MaxOutputSize);
}

}  // namespace
}  // namespace quiltra
