// Tile position and phase. Compositing, the mirror choice and the walk all
// place tiles through these functions, so a tile the walk finds visible is
// the tile compositing draws.
#include "geometry/tile_placement.h"

#include <cmath>

#include "geometry/int32_conversion.h"

namespace quiltra {

namespace {

// Beyond every phase a control can hold (at most 32768 degrees), so the
// stepwise reduction takes at most about a hundred turns.
inline constexpr double StepwisePhaseLimit = 36000.0;

}  // namespace

ReducedPhase reducePhase(double phase) {
    ReducedPhase reduced{phase, 0};
    if (!(std::fabs(phase) <= StepwisePhaseLimit)) {
        if (phase != phase) return reduced;
        reduced.wrapCount = truncateToInt32(std::floor((180.0 - phase) / 360.0));
        reduced.phase = phase + 360.0 * static_cast<double>(reduced.wrapCount);
        return reduced;
    }
    // Taking turns off first and adding them back second sends an odd
    // multiple of 180 to +180 from either side.
    while (reduced.phase >= 180.0) {
        reduced.phase -= 360.0;
        reduced.wrapCount -= 1;
    }
    while (reduced.phase <= -180.0) {
        reduced.phase += 360.0;
        reduced.wrapCount += 1;
    }
    return reduced;
}

TilePlacement placeTile(const TileLayout& layout, std::int32_t column, std::int32_t row) {
    TilePlacement placement{};
    placement.x = static_cast<double>(column) * layout.tileWidth + layout.originX;
    placement.y = static_cast<double>(row) * layout.tileHeight + layout.originY;
    placement.adjustedColumn = column;
    placement.adjustedRow = row;
    const ReducedPhase reduced = reducePhase(layout.phase);
    if (layout.horizontalPhaseShift != 0) {
        if (isOdd(row)) {
            placement.x += (reduced.phase / 360.0) * layout.tileWidth;
            placement.adjustedColumn = addWrapCount(column, reduced.wrapCount);
        }
    } else if (isOdd(column)) {
        placement.y += (reduced.phase / 360.0) * layout.tileHeight;
        placement.adjustedRow = addWrapCount(row, reduced.wrapCount);
    }
    return placement;
}

TilePoint placeTileAtEnd(const TileLayout& endLayout, std::int32_t adjustedColumn,
                         std::int32_t adjustedRow) {
    // The current layout's whole turns are already in the indices, so the end
    // phase is taken as it is: the tile's path stays continuous across a turn.
    TilePoint point{};
    point.x = static_cast<double>(adjustedColumn) * endLayout.tileWidth + endLayout.originX;
    point.y = static_cast<double>(adjustedRow) * endLayout.tileHeight + endLayout.originY;
    if (endLayout.horizontalPhaseShift != 0) {
        if (isOdd(adjustedRow)) point.x += (endLayout.phase / 360.0) * endLayout.tileWidth;
    } else if (isOdd(adjustedColumn)) {
        point.y += (endLayout.phase / 360.0) * endLayout.tileHeight;
    }
    return point;
}

TileBounds tileBounds(const TileLayout& layout, const TileLayout* endLayout, std::int32_t column,
                      std::int32_t row) {
    const TilePlacement placement = placeTile(layout, column, row);
    TileBounds bounds{placement.x, placement.y, placement.x + layout.tileWidth,
                      placement.y + layout.tileHeight};
    if (endLayout != nullptr) {
        const TilePoint end =
            placeTileAtEnd(*endLayout, placement.adjustedColumn, placement.adjustedRow);
        bounds.left = std::min(bounds.left, end.x);
        bounds.top = std::min(bounds.top, end.y);
        bounds.right = std::max(bounds.right, end.x + endLayout->tileWidth);
        bounds.bottom = std::max(bounds.bottom, end.y + endLayout->tileHeight);
    }
    return bounds;
}

PreparedBounds prepareBounds(const TileLayout& layout, const TileLayout* endLayout) {
    PreparedBounds prepared{};
    const ReducedPhase reduced = reducePhase(layout.phase);
    prepared.originX = layout.originX;
    prepared.originY = layout.originY;
    prepared.tileWidth = layout.tileWidth;
    prepared.tileHeight = layout.tileHeight;
    prepared.horizontalPhaseShift = layout.horizontalPhaseShift;
    prepared.wrapCount = reduced.wrapCount;
    prepared.shift = (reduced.phase / 360.0) *
                     (layout.horizontalPhaseShift != 0 ? layout.tileWidth : layout.tileHeight);
    if (endLayout != nullptr) {
        prepared.hasEnd = 1;
        prepared.endOriginX = endLayout->originX;
        prepared.endOriginY = endLayout->originY;
        prepared.endTileWidth = endLayout->tileWidth;
        prepared.endTileHeight = endLayout->tileHeight;
        prepared.endHorizontalPhaseShift = endLayout->horizontalPhaseShift;
        prepared.endShift =
            (endLayout->phase / 360.0) *
            (endLayout->horizontalPhaseShift != 0 ? endLayout->tileWidth : endLayout->tileHeight);
    }
    return prepared;
}

}  // namespace quiltra
