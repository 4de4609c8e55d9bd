// Tile walk: visits every tile of the unbounded grid that can touch the
// output, each once, in a fixed order, stopping at the first error.
#pragma once

#include <cstdint>

#include "geometry/tile_layout.h"
#include "geometry/tile_placement.h"

namespace quiltra {

// The per-tile operation: compositeTile in a render, a recorder in tests.
using TileOperation = ErrorCode (*)(const HostInput* in, TileLayout* layout,
                                    const TileLayout* endLayout, std::int32_t column,
                                    std::int32_t row, ImageWorld* output);

// Strictly overlapping the output [0, width) x [0, height).
bool tileVisible(const TileBounds& bounds, double width, double height);

// Each walker starts from (column, row), which it does not visit itself.
ErrorCode walkUp(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                 const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                 ImageWorld* output);
ErrorCode walkDown(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                   const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                   ImageWorld* output);
ErrorCode walkLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                   const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                   ImageWorld* output);
ErrorCode walkRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                    const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                    ImageWorld* output);
ErrorCode walkUpLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                     const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                     ImageWorld* output);
ErrorCode walkUpRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                      const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                      ImageWorld* output);
ErrorCode walkDownLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                       const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                       ImageWorld* output);
ErrorCode walkDownRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                        const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                        ImageWorld* output);

// The whole frame: the centre tile (0, 0) without a visibility test, then the
// eight walkers from it in their fixed order, stopping at the first error.
ErrorCode drawAllTiles(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                       const TileLayout* endLayout, ImageWorld* output);

}  // namespace quiltra
