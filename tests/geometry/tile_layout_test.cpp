// The tile layout record: building it, and deriving its inputs from the
// control values.
#include "geometry/tile_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quiltra {
namespace {

// Checks the path from the host's controls to the TileLayout record: readControls collects the raw
// numbers, computeLayoutInputs turns them into tile size, corner, flags, phase and output
// geometry, and buildTileLayout stores what it is given and derives the tile total and the image
// scale. Some tests feed the result of the second step to the third; others call a single step
// with made-up arguments, so that a failure points at that step. The 16.16 values made by fixed
// are truncated, and its argument must lie between -32768 and 32768 to fit 32 bits.
std::int32_t fixed(double value) { return static_cast<std::int32_t>(value * 65536.0); }

// The centre is in layer pixels and the sizes in percent of the layer; one percentage serves both
// output axes. The flags and the phase stay 0, so a test that needs them sets them afterwards.
ControlValues controls(double centreX, double centreY, double tileWidthPercent,
                       double tileHeightPercent, double outputPercent) {
    ControlValues c{};
    c.tileCenterX = fixed(centreX);
    c.tileCenterY = fixed(centreY);
    c.tileWidth = fixed(tileWidthPercent);
    c.tileHeight = fixed(tileHeightPercent);
    c.outputWidth = fixed(outputPercent);
    c.outputHeight = fixed(outputPercent);
    return c;
}

TEST(TileLayout, FromControls) {
    struct Case {
        const char* name;
        std::int32_t layerWidth;
        std::int32_t layerHeight;
        ControlValues controls;
        double tileWidth;
        double tileHeight;
        double originX;
        double originY;
        double imageScaleX;
        bool unitScaleX;  // the tile image must be drawn unstretched
    };
    // The corner is the centre plus the output's margin minus half the tile. For the fractional
    // tile, 10.5 % of 100 px is 10.5 px, so the corner is 50 - 5.25 = 44.75, and a 10 px image is
    // stretched by 1.05. The half-pixel tile is widened to 1 px, yet its shift is half the raw
    // width: 30 - 0.25 = 29.75.
    const Case cases[] = {
        {"whole layer", 640, 480, controls(320, 240, 100, 100, 100), 640, 480, 0, 0, 1.0, true},
        {"fractional tile", 100, 100, controls(50, 50, 10.5, 10.5, 100), 10.5, 10.5, 44.75, 44.75,
         1.05, false},
        // No half-tile shift for a zero width, though the tile is widened to
        // a pixel; the output's margin of 50 moves the origin.
        {"zero width, output doubled", 100, 100, controls(30, 50, 0, 100, 200), 1, 100, 80, 50, 1.0,
         true},
        {"half-pixel raw width", 100, 100, controls(30, 50, 0.5, 100, 100), 1, 100, 29.75, 0, 1.0,
         true},
        {"centre at (320, 240)", 640, 480, controls(320, 240, 10, 10, 100), 64, 48, 288, 216, 1.0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutInputs in = computeLayoutInputs(c.layerWidth, c.layerHeight, c.controls);
        EXPECT_DOUBLE_EQ(in.tileWidth, c.tileWidth);
        EXPECT_DOUBLE_EQ(in.tileHeight, c.tileHeight);
        EXPECT_DOUBLE_EQ(in.originX, c.originX);
        EXPECT_DOUBLE_EQ(in.originY, c.originY);

        TileLayout layout{};
        // The height comes before the width in this argument list; both are double, so the
        // compiler accepts a swap. The image pointers may be null here, as building the record
        // does not read the images.
        buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, in.geometry.pixelWidth,
                        in.geometry.pixelHeight, in.geometry.layerOriginX, in.geometry.layerOriginY,
                        in.originX, in.originY, in.tileHeight, in.tileWidth,
                        in.horizontalPhaseShift, in.mirrorEdges, in.phase, &layout);
        EXPECT_DOUBLE_EQ(layout.imageScaleX, c.imageScaleX);
        // EXPECT_DOUBLE_EQ lets a scale a few units in the last place off 1 pass; these cases need
        // exactly 1.0.
        if (c.unitScaleX) {
            EXPECT_EQ(layout.imageScaleX, 1.0);
        }
        EXPECT_EQ(layout.layerOriginX, in.geometry.layerOriginX);
    }
}

TEST(TileLayout, TileSizeAHairBelowAWholeNumberIsThatNumber) {
    struct Case {
        const char* name;
        std::int32_t layerSize;
        std::int32_t value;  // 16.16 percent
        double tileSize;     // exactly
        double corner;       // of tile (0, 0), centred on the layer
        double imageScale;   // exactly
    };
    // 29 % of 100 px computes to 28.999999999999996 px: without the snap the
    // tile image is 28 px, stretched by 1.0357.
    const Case cases[] = {
        {"29 % of 100", 100, fixed(29), 29.0, 35.5, 1.0},
        {"58 % of 100", 100, fixed(58), 58.0, 21.0, 1.0},
        {"29 % of 200", 200, fixed(29), 58.0, 71.0, 1.0},
        // Above a whole number, and the percentage multiplied by 0.01: kept
        // to the last bit (divided by 100 it would be 56.99999999999999).
        {"57 % of 100", 100, fixed(57), 57.00000000000001, 21.499999999999996,
         57.00000000000001 / 57.0},
        // A 16.16 unit below 29 % lies 1.5e-5 px below 29: a real fraction.
        {"one unit below 29 % of 100", 100, fixed(29) - 1, 28.999984741210938, 35.50000762939453,
         28.999984741210938 / 28.0},
        {"10.5 % of 100", 100, fixed(10.5), 10.5, 44.75, 1.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The centre is the middle of the layer and an output of 100 % adds no margin, so the
        // corner is half of layer minus tile: (200 - 58) / 2 = 71.
        ControlValues values = controls(c.layerSize * 0.5, c.layerSize * 0.5, 100, 100, 100);
        values.tileWidth = c.value;
        values.tileHeight = c.value;
        const LayoutInputs in = computeLayoutInputs(c.layerSize, c.layerSize, values);
        // Spacing, corner, tile image and scale all follow the one size, on
        // both axes.
        EXPECT_EQ(in.tileWidth, c.tileSize);
        EXPECT_EQ(in.tileHeight, c.tileSize);
        EXPECT_EQ(in.originX, c.corner);
        EXPECT_EQ(in.originY, c.corner);
        TileLayout layout{};
        buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, c.layerSize, c.layerSize, 0, 0,
                        in.originX, in.originY, in.tileHeight, in.tileWidth, 0, 0, 0, &layout);
        // The scale is the tile size over its whole pixels, so it shows on which side of the snap
        // a size fell: 1.0 for a snapped 29, about 1.0357 for one unit less.
        EXPECT_EQ(layout.imageScaleX, c.imageScale);
        EXPECT_EQ(layout.imageScaleY, c.imageScale);
    }
}

TEST(TileLayout, ControlFlagsAndPhase) {
    struct Case {
        std::int32_t checkbox;
        std::uint8_t flag;
    };
    // Only the lowest byte is the flag; higher bits are the host's.
    const Case cases[] = {{0, 0}, {1, 1}, {0x100, 0}, {0xFF, 0xFF}, {0x12345601, 1}, {-1, 0xFF}};
    // The byte is kept as it is, not turned into 0 or 1: 0x100 has a zero low byte and reads as
    // off, while -1 has every bit set and gives 0xFF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkbox);
        ControlValues values = controls(50, 50, 100, 100, 100);
        values.mirrorEdges = c.checkbox;
        values.horizontalPhaseShift = c.checkbox;
        const LayoutInputs in = computeLayoutInputs(100, 100, values);
        EXPECT_EQ(in.mirrorEdges, c.flag);
        EXPECT_EQ(in.horizontalPhaseShift, c.flag);
    }
    ControlValues values = controls(50, 50, 100, 100, 100);
    // The phase is signed 16.16 and comes out neither wrapped nor rounded: -90 stays -90 rather
    // than 270, and a raw 1 gives 1/65536, which a double holds exactly.
    values.phase = -90 * 65536;
    EXPECT_EQ(computeLayoutInputs(100, 100, values).phase, -90.0);
    values.phase = 1;
    EXPECT_EQ(computeLayoutInputs(100, 100, values).phase, 1.0 / 65536.0);
}

TEST(TileLayout, ReadControlsTakesEachControlFromItsIndex) {
    EffectParam storage[ParamCount]{};
    EffectParam* params[ParamCount];
    for (std::int32_t i = 0; i < ParamCount; ++i) params[i] = &storage[i];
    // The values differ from each other and from the zero of unset storage, so a control read from
    // the wrong index shows as a wrong number.
    storage[ParamIndexTileCenter].u.point.xValue = 11;
    storage[ParamIndexTileCenter].u.point.yValue = 12;
    storage[ParamIndexTileWidth].u.slider.value = 2;
    storage[ParamIndexTileHeight].u.slider.value = 3;
    storage[ParamIndexOutputWidth].u.slider.value = 4;
    storage[ParamIndexOutputHeight].u.slider.value = 5;
    storage[ParamIndexMirrorEdges].u.checkbox.value = 6;
    storage[ParamIndexPhase].u.angle.value = 7;
    storage[ParamIndexHorizontalPhaseShift].u.checkbox.value = 8;

    // The numbers pass through unscaled: a raw 2 stays 2, and the conversion from 16.16 is left to
    // computeLayoutInputs.
    const ControlValues v = readControls(params);
    EXPECT_EQ(v.tileCenterX, 11);
    EXPECT_EQ(v.tileCenterY, 12);
    EXPECT_EQ(v.tileWidth, 2);
    EXPECT_EQ(v.tileHeight, 3);
    EXPECT_EQ(v.outputWidth, 4);
    EXPECT_EQ(v.outputHeight, 5);
    EXPECT_EQ(v.mirrorEdges, 6);
    EXPECT_EQ(v.phase, 7);
    EXPECT_EQ(v.horizontalPhaseShift, 8);
}

TEST(TileLayout, BuildFillsEveryField) {
    ImageWorld images[4]{};
    ImageWorld output{};
    output.width = 640;
    output.height = 480;
    TileLayout layout{};
    // A stale count, so that the check for 0 below proves the reset; a zeroed record would pass
    // even if the field were never written.
    layout.tilesDone = 99;
    // Distinct values in every argument, so that swapped arguments show.
    buildTileLayout(&images[0], &images[1], &images[2], &images[3], &output, 640, 480, -7, 9, 1.25,
                    -2.5, 48.0, 64.0, 1, 0, 270.0, &layout);
    EXPECT_EQ(layout.valid, 1);
    EXPECT_EQ(layout.tilesDone, 0);
    EXPECT_EQ(layout.destinationRect.left, 0);
    EXPECT_EQ(layout.destinationRect.top, 0);
    EXPECT_EQ(layout.destinationRect.right, 640);
    EXPECT_EQ(layout.destinationRect.bottom, 480);
    EXPECT_EQ(layout.compositeMode.transferMode, 22);
    EXPECT_EQ(layout.compositeMode.randomSeed, 0);
    EXPECT_EQ(layout.compositeMode.opacity, 255);
    EXPECT_EQ(layout.compositeMode.colorOnly, 0);
    EXPECT_EQ(layout.compositeMode.opacity16, 32768);
    EXPECT_EQ(layout.tilesTotal, 100);
    EXPECT_EQ(layout.layerOriginX, -7);
    EXPECT_EQ(layout.layerOriginY, 9);
    EXPECT_EQ(layout.originX, 1.25);
    EXPECT_EQ(layout.originY, -2.5);
    EXPECT_EQ(layout.tileHeight, 48.0);
    EXPECT_EQ(layout.tileWidth, 64.0);
    EXPECT_EQ(layout.horizontalPhaseShift, 1);
    EXPECT_EQ(layout.mirrorEdges, 0);
    EXPECT_EQ(layout.phase, 270.0);
    // The record holds the addresses it was given, not copies, so the images must outlive any use
    // made of them through it.
    EXPECT_EQ(layout.tileImage, &images[0]);
    EXPECT_EQ(layout.flippedLeftRight, &images[1]);
    EXPECT_EQ(layout.flippedTopBottom, &images[2]);
    EXPECT_EQ(layout.flippedBoth, &images[3]);

    // With no output the destination rectangle is empty, but a total still comes out: 1000 * 1000
    // / (300 * 300) is 11.1, cut to 11.
    TileLayout noOutput{};
    buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, 1000, 1000, 0, 0, 0, 0, 300.0,
                    300.0, 0, 1, 0, &noOutput);
    EXPECT_EQ(noOutput.destinationRect.right, 0);
    EXPECT_EQ(noOutput.destinationRect.bottom, 0);
    EXPECT_EQ(noOutput.tilesTotal, 11);  // taken from the count size
    EXPECT_EQ(noOutput.mirrorEdges, 1);
    EXPECT_EQ(noOutput.tileImage, nullptr);
}

TEST(TileLayout, TileTotalAndImageScale) {
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        std::int32_t countWidth;
        std::int32_t countHeight;
        double tileWidth;
        double tileHeight;
        std::int32_t tilesTotal;
        double imageScaleX;
        double imageScaleY;
    };
    // The total is the count area over the tile area, truncated and held within 32 bits. The
    // fractional case gives 10000 / (10.5 * 1.999) = 476.4, so 476, and its 1.999 px height leaves
    // a 1 px image stretched by 1.999. The last two quotients lie far outside the range and give
    // its nearest end instead of wrapping.
    const Case cases[] = {
        {"even division", 640, 480, 64, 48, 100, 1.0, 1.0},
        {"truncated", 1000, 1000, 300, 300, 11, 1.0, 1.0},
        {"fractional tiles", 100, 100, 10.5, 1.999, 476, 1.05, 1.999},
        // The area exceeds 32 bits before the division.
        {"large count size", 70000, 70000, 10, 10, 49000000, 1.0, 1.0},
        {"quotient above range", Max, Max, 1, 1, Max, 1.0, 1.0},
        {"quotient below range", Min, Max, 1, 1, Min, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileLayout layout{};
        buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, c.countWidth, c.countHeight, 0,
                        0, 0, 0, c.tileHeight, c.tileWidth, 0, 0, 0, &layout);
        EXPECT_EQ(layout.tilesTotal, c.tilesTotal);
        EXPECT_DOUBLE_EQ(layout.imageScaleX, c.imageScaleX);
        EXPECT_DOUBLE_EQ(layout.imageScaleY, c.imageScaleY);
    }
}

}  // namespace
}  // namespace quiltra
