// Render driver: the render command from the controls to the finished pixels.
#pragma once

#include "geometry/output_geometry.h"
#include "host/host_interface.h"

namespace quiltra {

// Handler of CommandRender.
ErrorCode renderFrame(HostInput* in, HostOutput* out, EffectParam* params[], ImageWorld* output);

// Scales the alpha of the output's border pixels by the part of each that
// the exact output covers.
void fixEdgeCoverage(ImageWorld* output, const OutputGeometry& geometry);

}  // namespace quiltra
