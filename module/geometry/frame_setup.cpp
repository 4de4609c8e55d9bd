// Frame set-up: answers the whole-pixel output size and the layer's origin
// in it, or refuses an output above the size limit.
#include "entry/global_data.h"
#include "entry/host_text.h"
#include "entry/string_table.h"
#include "geometry/output_geometry.h"
#include "geometry/tile_layout.h"

namespace quiltra {

// The host's outWidth and outHeight are input as well as result, so the geometry is computed from
// them before they are overwritten.
ErrorCode setupFrame(HostInput* in, HostOutput* out, EffectParam* params[], ImageWorld*) {
    const OutputGeometry g = computeOutputGeometry(out->outWidth, out->outHeight,
                                                   params[ParamIndexOutputWidth]->u.slider.value,
                                                   params[ParamIndexOutputHeight]->u.slider.value);
    // Stored ahead of the size check, so the origin is written even when the output is refused.
    out->outOriginX = g.layerOriginX;
    out->outOriginY = g.layerOriginY;
    // One side over the limit is enough to refuse; a side of exactly MaxOutputSize passes.
    if (g.pixelWidth > MaxOutputSize || g.pixelHeight > MaxOutputSize) {
        static constexpr const char* conversions[] = {"d"};
        const char* text = safeFormat(in, StringBufferTooLarge, conversions, 1);
        out->outFlags |= OutFlagDisplayMessage;
        in->utilities->formatText(out->message, MessageCapacity, text, MaxOutputSize);
        return ErrorOutputTooLarge;
    }
    // Each side is raised to at least one pixel: a computed 0 by 50 is reported as 1 by 50.
    out->outWidth = g.pixelWidth > 1 ? g.pixelWidth : 1;
    out->outHeight = g.pixelHeight > 1 ? g.pixelHeight : 1;
    return NoError;
}

}  // namespace quiltra
