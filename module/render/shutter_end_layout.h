// Shutter-end layout: the tiling at the moment the host's shutter closes,
// from the controls sampled at that moment.
#pragma once

#include "geometry/tile_layout.h"
#include "host/host_interface.h"

namespace quiltra {

// The shutter fraction is taken in units of 1/5760 of the time step (1/16 of
// a degree), so the close time is an exact rational time.
inline constexpr std::int32_t ShutterRatioUnits = 5760;

// Builds endLayout from controls 1 to 8 checked out at the close time:
// current time + time step x (shutter angle / 65536, rounded to a multiple of
// 1/5760). If reducing the ratio or multiplying the step fails, the controls
// are sampled at the current time and nothing is reported.
//
// The layer size is inputLayer's; only the controls are taken at the close
// time. The layout carries no images and no output (destinationRect all 0);
// its tile count uses the computed pixel size as it stands.
//
// Returns the code of timeConvert (nothing checked out), of a failing
// check-out (the parameters before it checked back in, no layout built), or
// the first failing check-in (all eight are always attempted; the layout is
// built but must not be used). 0 when built and every parameter returned.
ErrorCode buildShutterEndLayout(const HostInput* in, const ImageWorld& inputLayer,
                                TileLayout* endLayout);

}  // namespace quiltra
