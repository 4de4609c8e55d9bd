/*
 * Flattens the control table into a list of frei0r parameters and turns an instance's values back
 * into constant module controls. A point becomes two parameters and any other control one, so the
 * table's eight controls make nine. Values are matched to parameters by position alone, so both
 * directions depend on the same list order.
 */
#include "parameters.h"

#include <algorithm>
#include <cmath>

namespace frei0r_filter {
namespace {

std::vector<Parameter> makeParameters() {
    std::vector<Parameter> list;
    for (const controls::Control& control : controls::Table) {
        const std::string name(control.name);
        const std::string help(control.help);
        switch (control.kind) {
            case controls::ValueKind::Point:
                // The y entry must directly follow the x entry, because animationFor reads it at i
                // + 1.
                for (int axis = 0; axis < 2; ++axis) {
                    const char* side = axis == 0 ? "x" : "y";
                    list.push_back({&control, axis, name + "-" + side,
                                    help + ": " + side + " as a fraction of the frame's " +
                                        (axis == 0 ? "width" : "height") + " (0.5: the centre)",
                                    false, 0.5});
                }
                break;
            case controls::ValueKind::Percent:
                // The default 1.0 becomes 100 percent in animationFor, the layer's full size.
                list.push_back({&control, 0, name, help + ": 0..1 is 0 to 100 %", false, 1.0});
                break;
            case controls::ValueKind::Degrees:
                list.push_back({&control, 0, name,
                                help + ": 0..1 is -720 to +720 degrees, 0.5 is 0", false, 0.5});
                break;
            case controls::ValueKind::Switch:
                list.push_back({&control, 0, name, help, true, 0.0});
                break;
        }
    }
    return list;
}

}  // namespace

// Built on the first call and never changed afterwards, so the name and explanation pointers given
// to a frei0r host stay valid between calls.
const std::vector<Parameter>& parameters() {
    static const std::vector<Parameter> list = makeParameters();
    return list;
}

double sanitize(const Parameter& parameter, double value) {
    // Tested before the clamp, which would let a NaN through. An infinity also becomes the
    // default, not the nearer end of the range.
    if (!std::isfinite(value)) return parameter.defaultValue;
    return std::clamp(value, 0.0, 1.0);
}

refhost::Animation animationFor(std::span<const double> values, std::int32_t width,
                                std::int32_t height) {
    const std::vector<Parameter>& list = parameters();
    refhost::Animation animation;
    // values needs at least one entry for each parameter; its length is not checked here.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Parameter& parameter = list[i];
        const double value = sanitize(parameter, values[i]);
        const std::int32_t index = controls::moduleIndex(*parameter.control);
        switch (parameter.control->kind) {
            case controls::ValueKind::Point:
                // Both axes at once, from the x parameter; the y one follows it.
                if (parameter.axis == 0) {
                    // Fractions become layer pixels: (0.5, 0.5) in a 1920 by 1080 frame is (960,
                    // 540).
                    const double y = sanitize(list[i + 1], values[i + 1]);
                    animation.setConstant(index, refhost::Point2{value * width, y * height});
                }
                break;
            case controls::ValueKind::Percent:
                animation.setConstant(index, value * 100.0);
                break;
            case controls::ValueKind::Degrees:
                // Centres the range on zero: 0.5 gives 0, 0.75 gives half of PhaseRangeDegrees and
                // 0 gives its negative.
                animation.setConstant(index, (value - 0.5) * 2.0 * PhaseRangeDegrees);
                break;
            case controls::ValueKind::Switch:
                // frei0r's booleans are doubles; above one half is on.
                animation.setConstant(index, value > 0.5);
                break;
        }
    }
    return animation;
}

}  // namespace frei0r_filter
