// Output size: how large the output image is and where the layer sits in it.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace quiltra {

// Subtracted from every value before its ceiling is taken, so that a value a
// hair above a whole number n still yields n.
inline constexpr double EdgeEpsilon = 1e-8;
// Largest output width or height that frame set-up accepts.
inline constexpr std::int32_t MaxOutputSize = 30000;

// 2^-16: converts a 16.16 fixed-point control value to double.
inline constexpr double FixedToDouble = 1.52587890625e-5;

struct OutputGeometry {
    double exactWidth;
    double exactHeight;
    double edgeFractionX;  // part of the first column the exact output covers; 0 on a boundary
    double edgeFractionY;
    double edgePadX;  // part of the first column outside the exact output
    double edgePadY;
    std::int32_t layerOriginX;  // output column of the layer's left edge
    std::int32_t layerOriginY;
    std::int32_t pixelWidth;  // whole-pixel size, before the minimum of 1 and the limit
    std::int32_t pixelHeight;
};

// Pure. The two values are the Output Width and Output Height controls in
// 16.16 fixed point (100 % = 6553600).
OutputGeometry computeOutputGeometry(std::int32_t inputWidth, std::int32_t inputHeight,
                                     std::int32_t outputWidthValue, std::int32_t outputHeightValue);

// Handler of CommandFrameSetup.
ErrorCode setupFrame(HostInput* in, HostOutput* out, EffectParam* params[], ImageWorld* output);

}  // namespace quiltra
