// The tile layout record: everything about one tiling that the later stages
// read, and the one computation that turns control values into it.
#pragma once

#include <cstdint>

#include "geometry/output_geometry.h"
#include "host/host_interface.h"

namespace quiltra {

struct TileLayout {
    std::uint8_t valid;  // 1 once built; compositing refuses 0
    ImageRect destinationRect;
    CompositeMode compositeMode;
    std::int32_t tilesDone;
    std::int32_t tilesTotal;
    std::int32_t layerOriginX;
    std::int32_t layerOriginY;
    double imageScaleX;  // tileWidth / floor(tileWidth), in [1, 2)
    double imageScaleY;
    double originX;  // top-left corner of tile (0, 0) in output pixels
    double originY;
    double tileHeight;  // never below 1
    double tileWidth;   // never below 1
    std::uint8_t mirrorEdges;
    std::uint8_t horizontalPhaseShift;
    double phase;  // degrees, as the control gives it
    ImageWorld* tileImage;
    ImageWorld* flippedLeftRight;
    ImageWorld* flippedTopBottom;
    ImageWorld* flippedBoth;
};

// Fills every field of layout. Images and outputImage may be none; tileHeight
// and tileWidth must be at least 1.
void buildTileLayout(ImageWorld* tileImage, ImageWorld* flippedLeftRight,
                     ImageWorld* flippedTopBottom, ImageWorld* flippedBoth,
                     const ImageWorld* outputImage, std::int32_t countWidth,
                     std::int32_t countHeight, std::int32_t layerOriginX, std::int32_t layerOriginY,
                     double originX, double originY, double tileHeight, double tileWidth,
                     std::uint8_t horizontalPhaseShift, std::uint8_t mirrorEdges, double phase,
                     TileLayout* layout);

// Indices of the controls in the parameter array.
inline constexpr std::int32_t ParamIndexInputLayer = 0;
inline constexpr std::int32_t ParamIndexTileCenter = 1;
inline constexpr std::int32_t ParamIndexTileWidth = 2;
inline constexpr std::int32_t ParamIndexTileHeight = 3;
inline constexpr std::int32_t ParamIndexOutputWidth = 4;
inline constexpr std::int32_t ParamIndexOutputHeight = 5;
inline constexpr std::int32_t ParamIndexMirrorEdges = 6;
inline constexpr std::int32_t ParamIndexPhase = 7;
inline constexpr std::int32_t ParamIndexHorizontalPhaseShift = 8;
inline constexpr std::int32_t ParamCount = 9;

// The raw values of the eight controls, as the host stores them.
struct ControlValues {
    std::int32_t tileCenterX;  // 16.16 layer pixels
    std::int32_t tileCenterY;
    std::int32_t tileWidth;  // 16.16 percent
    std::int32_t tileHeight;
    std::int32_t outputWidth;
    std::int32_t outputHeight;
    std::int32_t mirrorEdges;  // lowest byte non-zero: on
    std::int32_t phase;        // 16.16 degrees
    std::int32_t horizontalPhaseShift;
};

// What buildTileLayout takes, derived from the controls and the layer size.
struct LayoutInputs {
    OutputGeometry geometry;
    double originX;
    double originY;
    double tileWidth;  // max(1, raw width)
    double tileHeight;
    double phase;
    std::uint8_t mirrorEdges;
    std::uint8_t horizontalPhaseShift;
};

// Reads the eight controls from params[1..8] (values only).
ControlValues readControls(EffectParam* const params[]);

LayoutInputs computeLayoutInputs(std::int32_t layerWidth, std::int32_t layerHeight,
                                 const ControlValues& controls);

}  // namespace quiltra
