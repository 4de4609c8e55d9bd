// Tile compositing: draws one tile of a layout into the output through the
// host's matrix transform, with motion blur when a shutter-end layout applies.
#pragma once

#include <cstdint>

#include "geometry/tile_layout.h"
#include "host/host_interface.h"

namespace quiltra {

// One placement matrix, plus sixteen steps along the tile's motion.
inline constexpr std::int32_t BlurSteps = 16;
inline constexpr std::int32_t MaxTileMatrices = BlurSteps + 1;

// Draws tile (column, row) of layout into output (plain indices; the phase's
// whole-turn wrap is applied here through placeTile).
//
// Matrix 0 maps tile-image pixels onto the tile's rectangle. When endLayout is
// given and the shutter angle is not 0, sixteen more matrices move the tile's
// corner and size in equal steps towards the shutter-end placement, scaled by
// the shutter fraction; the host's pow gives the per-step size factor. The
// source is tileImage, or with Mirror Edges the copy that tileSourceImage picks.
//
// Around the transform call, entry 2 of the effect record holds
// forwardToEntry1; its previous value is put back before the transform's
// result is looked at, on every path.
//
// Returns ErrorInvalidLayout for a layout never built (no host call, nothing
// changed); otherwise the first non-zero code of tileSourceImage or
// transformImage (tile not counted), or, once the tile is counted in
// tilesDone, the result of reportProgress while tilesDone < tilesTotal, else
// of abortCheck.
ErrorCode compositeTile(const HostInput* in, TileLayout* layout, const TileLayout* endLayout,
                        std::int32_t column, std::int32_t row, ImageWorld* output);

}  // namespace quiltra
