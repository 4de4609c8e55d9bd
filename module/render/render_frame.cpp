// Render driver: the render command from the controls to the finished pixels,
// and the border fade by the exact output's coverage of the edge pixels.
#include "render/render_frame.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "geometry/int32_conversion.h"
#include "geometry/tile_layout.h"
#include "geometry/tile_walk.h"
#include "render/composite_tile.h"
#include "render/shutter_end_layout.h"

namespace quiltra {

namespace {

constexpr std::uint32_t NewImageFlags = 1;

// 1 - |distance| when the distance lies strictly inside (0, 1), else 0. A
// distance below EdgeEpsilon is rounding noise (110 % of 100 px is
// 110.00000000000001 px) and means full coverage: no fade.
double edgeFactor(double distance) {
    const double e = std::fabs(distance);
    return (EdgeEpsilon <= e && e < 1.0) ? 1.0 - e : 0.0;
}

bool applies(double factor) { return 0.0 < factor && factor < 1.0; }

void scaleAlpha(const ImageWorld& image, std::int32_t x, std::int32_t y, double factor) {
    std::uint8_t* alpha =
        image.data + static_cast<std::ptrdiff_t>(y) * image.rowBytes + std::ptrdiff_t{4} * x;
    *alpha = static_cast<std::uint8_t>(static_cast<double>(*alpha) * factor);
}

// Disposes of an image made in this render; keeps the first failure in result.
void disposeIfMade(const HostInput* in, ImageWorld* image, ErrorCode* result) {
    if (image->data == nullptr) {
        return;
    }
    const ErrorCode code = in->utilities->disposeImage(in->effectRef, image);
    if (*result == NoError) {
        *result = code;
    }
}

}  // namespace

void fixEdgeCoverage(ImageWorld* output, const OutputGeometry& g) {
    const std::int32_t width = output->width;
    const std::int32_t height = output->height;
    // An image without rows or columns has no border to fade, and touching
    // its first column or row would leave its pixels.
    if (width <= 0 || height <= 0 || output->data == nullptr) {
        return;
    }

    const double top = g.edgeFractionY;
    const double left = g.edgeFractionX;
    const double bottom = edgeFactor((static_cast<double>(height) - g.edgePadY) - g.exactHeight);
    const double right = edgeFactor((static_cast<double>(width) - g.edgePadX) - g.exactWidth);

    if (applies(top) || applies(bottom)) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (applies(top)) {
                scaleAlpha(*output, x, 0, top);
            }
            if (applies(bottom)) {
                scaleAlpha(*output, x, height - 1, bottom);
            }
        }
    }
    if (applies(left) || applies(right)) {
        for (std::int32_t y = 0; y < height; ++y) {
            if (applies(left)) {
                scaleAlpha(*output, 0, y, left);
            }
            if (applies(right)) {
                scaleAlpha(*output, width - 1, y, right);
            }
        }
    }
}

ErrorCode renderFrame(HostInput* in, HostOutput*, EffectParam* params[], ImageWorld* output) {
    // Records the current layout refers to; a flipped one counts as made once
    // its data is set.
    ImageWorld tileImage{};
    ImageWorld flippedLeftRight{};
    ImageWorld flippedTopBottom{};
    ImageWorld flippedBoth{};

    const ImageWorld& layer = params[ParamIndexInputLayer]->u.layer;
    const LayoutInputs values =
        computeLayoutInputs(layer.width, layer.height, readControls(params));
    const OutputGeometry& g = values.geometry;

    in->utilities->fillImage(in->effectRef, nullptr, nullptr, output);
    if (!(g.exactWidth > 0.0) || !(g.exactHeight > 0.0)) {
        return NoError;
    }

    // The same whole-pixel size that the layout's image scale divides by.
    const ErrorCode made = in->utilities->newImage(
        in->effectRef, truncateToInt32(std::floor(values.tileWidth)),
        truncateToInt32(std::floor(values.tileHeight)), NewImageFlags, &tileImage);
    if (made != NoError) {
        return made;
    }
    // A failed copy is drawn as it stands, but without motion blur.
    const bool copied =
        in->utilities->copyImage(in->effectRef, &layer, &tileImage, nullptr, nullptr) == NoError;

    TileLayout layout{};
    buildTileLayout(&tileImage, &flippedLeftRight, &flippedTopBottom, &flippedBoth, output,
                    output->width, output->height, g.layerOriginX, g.layerOriginY, values.originX,
                    values.originY, values.tileHeight, values.tileWidth,
                    values.horizontalPhaseShift, values.mirrorEdges, values.phase, &layout);

    // A shutter-end layout that cannot be built only costs the blur.
    TileLayout endStorage{};
    const TileLayout* endLayout = nullptr;
    if (copied && in->shutterAngle != 0 &&
        buildShutterEndLayout(in, layer, &endStorage) == NoError) {
        endLayout = &endStorage;
    }

    ErrorCode result = drawAllTiles(compositeTile, in, &layout, endLayout, output);

    fixEdgeCoverage(output, g);

    disposeIfMade(in, &flippedLeftRight, &result);
    disposeIfMade(in, &flippedTopBottom, &result);
    disposeIfMade(in, &flippedBoth, &result);
    const ErrorCode disposed = in->utilities->disposeImage(in->effectRef, &tileImage);
    if (result == NoError) {
        result = disposed;
    }
    return result;
}

}  // namespace quiltra
