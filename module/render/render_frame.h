// Rendering: the render command from the controls to the finished pixels.
// This folder holds the render driver (here), the shutter-end layout for
// motion blur, the compositing of one tile through the host's transform and
// the mirrored copies of the tile image. All pixel work but the border fade
// is the host's.
#pragma once

#include "geometry/output_geometry.h"
#include "host/host_interface.h"

namespace quiltra {

// Handler of CommandRender. Clears the output, and unless the exact output
// is empty (then it returns 0 with nothing made): makes the tile image
// (floor of the tile size) and scales the layer into it, builds the frame's
// layout and, with the shutter open and the copy good, the shutter-end
// layout; draws the centre tile and the eight walks; fades the border; and
// disposes of the flipped copies that were made (left-right, top-bottom,
// both) and then the tile image.
//
// Returns the tile image's allocation failure, else the first non-zero code
// of the tiles (compositing, progress or abort), else of the disposals. A
// failed copy into the tile image or a shutter-end layout that cannot be
// built only costs the motion blur and is not reported. Every image made is
// disposed of on every path. out is not used.
ErrorCode renderFrame(HostInput* in, HostOutput* out, EffectParam* params[], ImageWorld* output);

// Scales the alpha byte of the output's first and last row and column by the
// part of each pixel that the exact output covers: the edge fractions of the
// geometry at the top and left, and at the bottom and right what the image's
// own size leaves. Truncates after each scaling, so a corner is scaled by its
// row and then its column; colour bytes are not touched. An output without
// pixels is left alone.
void fixEdgeCoverage(ImageWorld* output, const OutputGeometry& geometry);

}  // namespace quiltra
