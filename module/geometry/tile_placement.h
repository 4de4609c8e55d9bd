// Tile position and phase: the one computation that places a tile of a
// layout in output coordinates. Pure functions.
#pragma once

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

ReducedPhase reducePhase(double phase);

TilePlacement placeTile(const TileLayout& layout, std::int32_t column, std::int32_t row);

// Corner of the same tile in the shutter-end layout, from the adjusted
// indices that placeTile gave on the current layout.
TilePoint placeTileAtEnd(const TileLayout& endLayout, std::int32_t adjustedColumn,
                         std::int32_t adjustedRow);

// The tile's rectangle, unioned with its shutter-end rectangle when endLayout
// is given.
TileBounds tileBounds(const TileLayout& layout, const TileLayout* endLayout, std::int32_t column,
                      std::int32_t row);

}  // namespace quiltra
