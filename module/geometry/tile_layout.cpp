// The tile layout record: the builder and the reading of the controls that
// feeds it. Both the current-time and the shutter-end layout come through
// here, so the two always agree on the arithmetic.
#include "geometry/tile_layout.h"

#include <algorithm>
#include <cmath>

#include "geometry/int32_conversion.h"

namespace quiltra {

namespace {

inline constexpr std::int32_t TransferModeForTiles = 22;
inline constexpr std::uint8_t OpaqueOpacity = 255;
inline constexpr std::uint16_t OpaqueOpacity16 = 32768;

std::uint8_t lowestByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

// Rounding in the percentage (29 % of 100 px is 28.999999999999996 px) must
// not cost the tile image a whole pixel and stretch the rest over the gap: a
// size within EdgeEpsilon below a whole number is that number. Every other
// size, a whole one included, is returned as it is.
double snapToWholeBelow(double size) {
    const double whole = std::ceil(size);
    return whole - size < EdgeEpsilon ? whole : size;
}

}  // namespace

void buildTileLayout(ImageWorld* tileImage, ImageWorld* flippedLeftRight,
                     ImageWorld* flippedTopBottom, ImageWorld* flippedBoth,
                     const ImageWorld* outputImage, std::int32_t countWidth,
                     std::int32_t countHeight, std::int32_t layerOriginX, std::int32_t layerOriginY,
                     double originX, double originY, double tileHeight, double tileWidth,
                     std::uint8_t horizontalPhaseShift, std::uint8_t mirrorEdges, double phase,
                     TileLayout* layout) {
    layout->valid = 1;
    layout->tilesDone = 0;
    if (outputImage != nullptr) {
        layout->destinationRect = ImageRect{0, 0, outputImage->width, outputImage->height};
    } else {
        layout->destinationRect = ImageRect{0, 0, 0, 0};
    }
    layout->compositeMode =
        CompositeMode{TransferModeForTiles, 0, OpaqueOpacity, 0, OpaqueOpacity16};

    // The product is formed in 64 bits so that it is exact before the
    // conversion; only the quotient can leave the 32-bit range.
    const std::int64_t countArea =
        static_cast<std::int64_t>(countWidth) * static_cast<std::int64_t>(countHeight);
    layout->tilesTotal = truncateToInt32(static_cast<double>(countArea) / (tileHeight * tileWidth));

    layout->layerOriginX = layerOriginX;
    layout->layerOriginY = layerOriginY;
    layout->originX = originX;
    layout->originY = originY;
    layout->tileHeight = tileHeight;
    layout->tileWidth = tileWidth;
    layout->mirrorEdges = mirrorEdges;
    layout->horizontalPhaseShift = horizontalPhaseShift;
    layout->phase = phase;
    layout->tileImage = tileImage;
    layout->flippedLeftRight = flippedLeftRight;
    layout->flippedTopBottom = flippedTopBottom;
    layout->flippedBoth = flippedBoth;

    // The tile image is the tile size rounded down to whole pixels; the scale
    // stretches it back over the exact tile.
    layout->imageScaleX = tileWidth / static_cast<double>(truncateToInt32(std::floor(tileWidth)));
    layout->imageScaleY = tileHeight / static_cast<double>(truncateToInt32(std::floor(tileHeight)));
}

ControlValues readControls(EffectParam* const params[]) {
    ControlValues values{};
    values.tileCenterX = params[ParamIndexTileCenter]->u.point.xValue;
    values.tileCenterY = params[ParamIndexTileCenter]->u.point.yValue;
    values.tileWidth = params[ParamIndexTileWidth]->u.slider.value;
    values.tileHeight = params[ParamIndexTileHeight]->u.slider.value;
    values.outputWidth = params[ParamIndexOutputWidth]->u.slider.value;
    values.outputHeight = params[ParamIndexOutputHeight]->u.slider.value;
    values.mirrorEdges = params[ParamIndexMirrorEdges]->u.checkbox.value;
    values.phase = params[ParamIndexPhase]->u.angle.value;
    values.horizontalPhaseShift = params[ParamIndexHorizontalPhaseShift]->u.checkbox.value;
    return values;
}

LayoutInputs computeLayoutInputs(std::int32_t layerWidth, std::int32_t layerHeight,
                                 const ControlValues& controls) {
    const double cx = static_cast<double>(controls.tileCenterX) * FixedToDouble;
    const double cy = static_cast<double>(controls.tileCenterY) * FixedToDouble;
    // The percentage is brought to a fraction before it meets the layer size,
    // the same order as the output size uses.
    // Snapped before anything reads it, so that the corner, the spacing, the
    // tile image and its scale all follow the one size.
    const double rawWidth =
        snapToWholeBelow(static_cast<double>(layerWidth) *
                         (static_cast<double>(controls.tileWidth) * FixedToDouble * 0.01));
    const double rawHeight =
        snapToWholeBelow(static_cast<double>(layerHeight) *
                         (static_cast<double>(controls.tileHeight) * FixedToDouble * 0.01));

    LayoutInputs inputs{};
    inputs.geometry =
        computeOutputGeometry(layerWidth, layerHeight, controls.outputWidth, controls.outputHeight);
    // Centred on the raw size: a tile narrower than a pixel is widened to one
    // pixel without moving its corner by the widening.
    inputs.originX = (cx - rawWidth * 0.5) + static_cast<double>(inputs.geometry.layerOriginX);
    inputs.originY = (cy - rawHeight * 0.5) + static_cast<double>(inputs.geometry.layerOriginY);
    inputs.tileWidth = std::max(1.0, rawWidth);
    inputs.tileHeight = std::max(1.0, rawHeight);
    inputs.phase = static_cast<double>(controls.phase) * FixedToDouble;
    inputs.mirrorEdges = lowestByte(controls.mirrorEdges);
    inputs.horizontalPhaseShift = lowestByte(controls.horizontalPhaseShift);
    return inputs;
}

}  // namespace quiltra
