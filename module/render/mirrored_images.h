// Mirrored tile images: which copy of the tile image a tile shows when Mirror
// Edges is on, the lazy making of the three flipped copies, and the flips.
#pragma once

#include <cstdint>

#include "geometry/tile_layout.h"
#include "host/host_interface.h"

namespace quiltra {

// The image the tile with these adjusted indices shows. Even column and even
// row: the layout's tileImage itself. Odd column: flippedLeftRight; odd row:
// flippedTopBottom; both odd: flippedBoth (odd = lowest bit set, which is the
// magnitude's parity for every 32-bit value).
//
// A flipped copy whose data is still none is made here, once per render:
// newImage at tileImage's size, copyImage of tileImage into it, then the flip
// (top-bottom before left-right for flippedBoth). A non-zero code from newImage
// or copyImage is returned at once and *result is left unchanged; a copy whose
// allocation succeeded keeps its data so that the render driver disposes of it.
// A copy already made is returned with no host call.
//
// Called only for a layout with mirrorEdges set; the layout must carry a made
// tileImage and the three flipped records.
ErrorCode tileSourceImage(const HostInput* in, TileLayout* layout, std::int32_t adjustedColumn,
                          std::int32_t adjustedRow, ImageWorld** result);

// Flips the image in place, row y trading places with row height - 1 - y.
// Moves whole 4-byte pixels; a negative rowBytes (bottom-up) is honoured.
// Images with fewer than 2 rows or no columns are left as they are. Cannot
// fail: returns NoError.
ErrorCode flipTopBottom(ImageWorld* image);

// Flips the image in place, column x trading places with column width - 1 - x.
// Same addressing and guarantees as flipTopBottom.
ErrorCode flipLeftRight(ImageWorld* image);

}  // namespace quiltra
