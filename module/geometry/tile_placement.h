// Tile position and phase: the one computation that places a tile of a
// layout in output coordinates. Pure functions.
#pragma once

#include <algorithm>
#include <cstdint>

#include "geometry/tile_layout.h"

namespace quiltra {

struct ReducedPhase {
    double phase;            // in (-180, 180]
    std::int32_t wrapCount;  // whole turns taken away, with sign
};

struct TilePlacement {
    double x;  // top-left corner in output pixels, phase shift applied
    double y;
    std::int32_t adjustedColumn;
    std::int32_t adjustedRow;
};

struct TilePoint {
    double x;
    double y;
};

// Covers [left, right) x [top, bottom).
struct TileBounds {
    double left;
    double top;
    double right;
    double bottom;
};

// Brings the phase into (-180, 180] by whole turns and counts the turns
// taken away (negative for turns taken off a positive phase). 180 and -180
// both end at 180. Any phase a control can hold is reduced step by step, one
// turn at a time, exactly; a larger finite phase (no control produces one) is
// reduced in one step, and a wrap count beyond 32 bits saturates.
ReducedPhase reducePhase(double phase);

// The tile's corner: grid position plus the phase shift of odd rows
// (Horizontal Phase Shift on) or odd columns (off), and the indices of the
// unshifted tile seen there once whole turns are taken out. An index is odd
// when its lowest bit is set.
TilePlacement placeTile(const TileLayout& layout, std::int32_t column, std::int32_t row);

// Corner of the same tile in the shutter-end layout, from the adjusted
// indices that placeTile gave on the current layout.
TilePoint placeTileAtEnd(const TileLayout& endLayout, std::int32_t adjustedColumn,
                         std::int32_t adjustedRow);

// The tile's rectangle, unioned with its shutter-end rectangle when endLayout
// is given.
TileBounds tileBounds(const TileLayout& layout, const TileLayout* endLayout, std::int32_t column,
                      std::int32_t row);

// What tileBounds reads of one layout pair, with the phase already reduced
// and the shift amounts already formed. The tile walk prepares this once and
// steps many tiles with it; every value it gives equals tileBounds' bit for
// bit, because each shift is the same product of the same operands.
struct PreparedBounds {
    double originX;
    double originY;
    double tileWidth;
    double tileHeight;
    double shift;  // (p / 360) * tile size along the shifted axis
    std::int32_t wrapCount;
    std::uint8_t horizontalPhaseShift;
    std::uint8_t hasEnd;
    double endOriginX;
    double endOriginY;
    double endTileWidth;
    double endTileHeight;
    double endShift;  // (end phase / 360) * end tile size, phase unreduced
    std::uint8_t endHorizontalPhaseShift;
};

PreparedBounds prepareBounds(const TileLayout& layout, const TileLayout* endLayout);

// Index plus wrap count, wrapping instead of overflowing; the walk's indices
// stay far from the ends of the range, so this only keeps absurd input defined.
inline std::int32_t addWrapCount(std::int32_t index, std::int32_t wrapCount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(index) +
                                     static_cast<std::uint32_t>(wrapCount));
}

inline bool isOdd(std::int32_t index) { return (index & 1) != 0; }

// Inline: the walk calls this once for every tile it steps on.
inline TileBounds preparedTileBounds(const PreparedBounds& prepared, std::int32_t column,
                                     std::int32_t row) {
    double x = static_cast<double>(column) * prepared.tileWidth + prepared.originX;
    double y = static_cast<double>(row) * prepared.tileHeight + prepared.originY;
    std::int32_t adjustedColumn = column;
    std::int32_t adjustedRow = row;
    if (prepared.horizontalPhaseShift != 0) {
        if (isOdd(row)) {
            x += prepared.shift;
            adjustedColumn = addWrapCount(column, prepared.wrapCount);
        }
    } else if (isOdd(column)) {
        y += prepared.shift;
        adjustedRow = addWrapCount(row, prepared.wrapCount);
    }
    TileBounds bounds{x, y, x + prepared.tileWidth, y + prepared.tileHeight};
    if (prepared.hasEnd == 0) return bounds;

    double xEnd = static_cast<double>(adjustedColumn) * prepared.endTileWidth + prepared.endOriginX;
    double yEnd = static_cast<double>(adjustedRow) * prepared.endTileHeight + prepared.endOriginY;
    if (prepared.endHorizontalPhaseShift != 0) {
        if (isOdd(adjustedRow)) xEnd += prepared.endShift;
    } else if (isOdd(adjustedColumn)) {
        yEnd += prepared.endShift;
    }
    bounds.left = std::min(bounds.left, xEnd);
    bounds.top = std::min(bounds.top, yEnd);
    bounds.right = std::max(bounds.right, xEnd + prepared.endTileWidth);
    bounds.bottom = std::max(bounds.bottom, yEnd + prepared.endTileHeight);
    return bounds;
}

}  // namespace quiltra
