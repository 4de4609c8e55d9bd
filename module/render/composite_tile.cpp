// Tile compositing: the matrices of one tile, its source image and the host
// transform that draws it.
#include "render/composite_tile.h"

#include <cstdint>

#include "geometry/tile_placement.h"
#include "kesvo/kesvo.h"
#include "render/forward_to_entry1.h"
#include "render/mirrored_images.h"

namespace quiltra {

namespace {

constexpr std::uint32_t TransformModeFlags = 1;
constexpr std::int32_t TransformField = 0;
constexpr std::uint8_t SourceToDestination = 1;
constexpr double ShutterAngleUnit = 65536.0;
constexpr double BlurStepFraction = 1.0 / BlurSteps;  // 0.0625

}  // namespace

ErrorCode compositeTile(const HostInput* in, TileLayout* layout, const TileLayout* endLayout,
                        std::int32_t column, std::int32_t row, ImageWorld* output) {
    EffectRecord* record = in->effectRef;
    // The hook is only read here, so returning for an unbuilt layout leaves the effect record as
    // it was.
    const EffectHook savedHook = record->transformHook;
    if (layout->valid == 0) {
        return ErrorInvalidLayout;
    }

    Matrix3 matrices[MaxTileMatrices];
    kesvo::matrixSetIdentity(&matrices[0]);
    const TilePlacement placement = placeTile(*layout, column, row);
    double tx = placement.x;
    double ty = placement.y;
    // Scaling about (0, 0) comes before the move, so the tile's corner lands exactly on (tx, ty);
    // in the reverse order the scale would multiply the position too.
    kesvo::matrixScale(&matrices[0], layout->imageScaleX, layout->imageScaleY, 0.0, 0.0);
    kesvo::matrixTranslate(&matrices[0], tx, ty);

    // Only the first matrixCount entries are ever filled, so the count must stay at 1 unless the
    // blur branch sets the rest.
    std::int32_t matrixCount = 1;
    if (endLayout != nullptr && in->shutterAngle != 0) {
        // Using the indices placeTile already adjusted makes both placements describe the same
        // tile.
        const TilePoint end =
            placeTileAtEnd(*endLayout, placement.adjustedColumn, placement.adjustedRow);
        const double f = static_cast<double>(in->shutterAngle) / ShutterAngleUnit;

        const double w = layout->tileWidth;
        const double h = layout->tileHeight;
        // The factor is a sixteenth root because each step multiplies the size left by the one
        // before. A width going from 100 to 200 with f = 0.5 has a ratio of 1.5, so each step
        // scales by about 1.0257 and the sixteenth reaches 150.
        const double sigmaX =
            in->utilities->pow(((endLayout->tileWidth - w) * f + w) / w, BlurStepFraction);
        const double sigmaY =
            in->utilities->pow(((endLayout->tileHeight - h) * f + h) / h, BlurStepFraction);

        // The corner's motion relative to the layer, so that a layer moving
        // inside a growing output does not read as tile motion.
        const double layerShiftX = static_cast<double>(std::int64_t{layout->layerOriginX} -
                                                       std::int64_t{endLayout->layerOriginX});
        const double layerShiftY = static_cast<double>(std::int64_t{layout->layerOriginY} -
                                                       std::int64_t{endLayout->layerOriginY});
        // With no layer shift, tx = 10, end.x = 42 and f = 0.5, each step moves 32 * 0.5 / 16 = 1
        // pixel.
        const double dtx = (layerShiftX + end.x - tx) * f * BlurStepFraction;
        const double dty = (layerShiftY + end.y - ty) * f * BlurStepFraction;

        for (std::int32_t i = 1; i <= BlurSteps; ++i) {
            matrices[i] = matrices[i - 1];
            // The running corner has to advance before the scale below, which uses it as the fixed
            // point; with the old corner, resizing would also shift the tile.
            tx += dtx;
            ty += dty;
            kesvo::matrixTranslate(&matrices[i], dtx, dty);
            kesvo::matrixScale(&matrices[i], sigmaX, sigmaY, tx, ty);
        }
        matrixCount = MaxTileMatrices;
    }

    ImageWorld* source = layout->tileImage;
    if (layout->mirrorEdges != 0) {
        const ErrorCode code =
            tileSourceImage(in, layout, placement.adjustedColumn, placement.adjustedRow, &source);
        if (code != NoError) {
            return code;
        }
    }

    record->transformHook = forwardToEntry1;
    const ErrorCode drawn = in->utilities->transformImage(
        in->effectRef, in->quality, TransformModeFlags, TransformField, source,
        &layout->compositeMode, nullptr, matrices, matrixCount, SourceToDestination,
        &layout->destinationRect, output);
    record->transformHook = savedHook;
    if (drawn != NoError) {
        return drawn;
    }

    // With tilesTotal = 3, the first two tiles report progress, while the third and any later one
    // only check for an abort.
    layout->tilesDone += 1;
    if (layout->tilesDone < layout->tilesTotal) {
        return in->callbacks.reportProgress(in->effectRef, layout->tilesDone, layout->tilesTotal);
    }
    return in->callbacks.abortCheck(in->effectRef);
}

}  // namespace quiltra
