// Shutter-end layout: close time, check-out of the controls at it, and the
// second tile layout.
#include "render/shutter_end_layout.h"

#include <cstdint>

#include "geometry/output_geometry.h"
#include "kesvo/kesvo.h"

namespace quiltra {

namespace {

// Both ends are inclusive, so every loop up to LastControl uses <= and slot 0, the layer, is never
// checked out here.
constexpr std::int32_t FirstControl = ParamIndexTileCenter;
constexpr std::int32_t LastControl = ParamIndexHorizontalPhaseShift;

// Returns slots first to last - 1 to the host; their codes do not matter to
// a caller that is already failing.
void checkinUpTo(const HostInput* in, EffectParam* slots, std::int32_t last) {
    // The bound is exclusive: the caller passes the index whose check-out failed, and that slot is
    // not handed back.
    for (std::int32_t i = FirstControl; i < last; ++i) {
        in->callbacks.checkinParam(in->effectRef, &slots[i]);
    }
}

}  // namespace

ErrorCode buildShutterEndLayout(const HostInput* in, const ImageWorld& inputLayer,
                                TileLayout* endLayout) {
    kesvo::Time closeTime{in->currentTime, in->timeScale};
    kesvo::Time shift{in->timeStep, in->timeScale};
    // Example: a shutterAngle of 32768 is 0.5, which gives 2880/5760 and reduces to 1/2, so the
    // shutter closes half a time step after the current time.
    kesvo::Ratio fraction{kesvo::roundDouble(static_cast<double>(in->shutterAngle) * FixedToDouble *
                                             static_cast<double>(ShutterRatioUnits)),
                          ShutterRatioUnits};
    // The && stops at the first failure, so closeTime is then still the current time and the code
    // below carries on with it.
    if (kesvo::ratioReduce(&fraction, &fraction, 0) == NoError &&
        kesvo::timeMultiply(&shift, &fraction, &shift) == NoError) {
        kesvo::timeAdd(&closeTime, &shift, &closeTime);
    }

    // checkoutParam takes one scale for both time and step, so the step is brought to the scale
    // closeTime ended up with. This comes before the first check-out, so the early return has
    // nothing to hand back.
    kesvo::Time step{in->timeStep, in->timeScale};
    const ErrorCode converted = kesvo::timeConvert(&step, closeTime.scale, &step, 0);
    if (converted != NoError) {
        return converted;
    }

    EffectParam slots[ParamCount]{};
    for (std::int32_t i = FirstControl; i <= LastControl; ++i) {
        const ErrorCode code = in->callbacks.checkoutParam(in->effectRef, i, closeTime.value,
                                                           step.value, closeTime.scale, &slots[i]);
        if (code != NoError) {
            checkinUpTo(in, slots, i);
            return code;
        }
    }

    // readControls reads entries 1 to 8; entry 0 (the layer) stays unused.
    EffectParam* controls[ParamCount] = {};
    for (std::int32_t i = FirstControl; i <= LastControl; ++i) {
        controls[i] = &slots[i];
    }
    // The controls point into slots, so they have to be read while the parameters are still
    // checked out; the check-in loop must stay below this.
    const LayoutInputs values =
        computeLayoutInputs(inputLayer.width, inputLayer.height, readControls(controls));
    const OutputGeometry& g = values.geometry;
    buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, g.pixelWidth, g.pixelHeight,
                    g.layerOriginX, g.layerOriginY, values.originX, values.originY,
                    values.tileHeight, values.tileWidth, values.horizontalPhaseShift,
                    values.mirrorEdges, values.phase, endLayout);

    ErrorCode result = NoError;
    // A failing check-in does not end the loop, since the remaining slots still have to go back;
    // only the first code is kept.
    for (std::int32_t i = FirstControl; i <= LastControl; ++i) {
        const ErrorCode code = in->callbacks.checkinParam(in->effectRef, &slots[i]);
        if (result == NoError) {
            result = code;
        }
    }
    return result;
}

}  // namespace quiltra
