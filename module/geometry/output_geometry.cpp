// Output size: the exact output, its whole-pixel frame, and the coverage of
// the frame's edge pixels.
#include "geometry/output_geometry.h"

#include <cmath>

#include "geometry/int32_conversion.h"

namespace quiltra {

namespace {

struct AxisGeometry {
    double exact;
    double edgeFraction;
    double edgePad;
    std::int32_t layerOrigin;
    std::int32_t pixelSize;
};

// The output is centred on the layer: it reaches out (or in) by the same
// margin on both sides, and the pixel frame starts at the pixel holding the
// exact output's first edge.
AxisGeometry computeAxis(std::int32_t inputSize, std::int32_t outputValue) {
    AxisGeometry axis{};
    const double factor = static_cast<double>(outputValue) * FixedToDouble * 0.01;
    axis.exact = static_cast<double>(inputSize) * factor;
    const double margin = (axis.exact - static_cast<double>(inputSize)) * 0.5;
    axis.edgeFraction = std::fabs(std::floor(margin) - margin);
    // Rounding in the percentage (110 % of 100 px is 110.00000000000001 px)
    // must not turn an edge that lies on a pixel boundary into a sliver of
    // coverage: that would add a column and fade a fully covered one to 0.
    if (axis.edgeFraction < EdgeEpsilon || axis.edgeFraction > 1.0 - EdgeEpsilon) {
        axis.edgeFraction = 0.0;
    }
    axis.edgePad =
        (0.0 < axis.edgeFraction && axis.edgeFraction < 1.0) ? 1.0 - axis.edgeFraction : 0.0;
    // Already whole; an absurd layer size saturates, and frame set-up refuses it.
    axis.layerOrigin = truncateToInt32(std::ceil(margin - EdgeEpsilon));
    axis.pixelSize = truncateToInt32(std::ceil((axis.edgePad + axis.exact) - EdgeEpsilon));
    return axis;
}

}  // namespace

OutputGeometry computeOutputGeometry(std::int32_t inputWidth, std::int32_t inputHeight,
                                     std::int32_t outputWidthValue,
                                     std::int32_t outputHeightValue) {
    const AxisGeometry x = computeAxis(inputWidth, outputWidthValue);
    const AxisGeometry y = computeAxis(inputHeight, outputHeightValue);
    OutputGeometry g{};
    g.exactWidth = x.exact;
    g.exactHeight = y.exact;
    g.edgeFractionX = x.edgeFraction;
    g.edgeFractionY = y.edgeFraction;
    g.edgePadX = x.edgePad;
    g.edgePadY = y.edgePad;
    g.layerOriginX = x.layerOrigin;
    g.layerOriginY = y.layerOrigin;
    g.pixelWidth = x.pixelSize;
    g.pixelHeight = y.pixelSize;
    return g;
}

}  // namespace quiltra
