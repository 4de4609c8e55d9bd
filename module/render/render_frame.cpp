// Placeholder until the render driver lands.
#include "render/render_frame.h"

namespace quiltra {

ErrorCode renderFrame(HostInput*, HostOutput*, EffectParam*[], ImageWorld*) { return NoError; }

void fixEdgeCoverage(ImageWorld*, const OutputGeometry&) {}

}  // namespace quiltra
