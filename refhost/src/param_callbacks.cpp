// Controls: declaring them at parameter set-up, and checking their values out and in.
#include <algorithm>
#include <cmath>
#include <variant>

#include "host_state.h"

namespace refhost::detail {
namespace {

constexpr double FixedToDouble = 1.0 / 65536.0;

// Rounds to the nearest 1/65536 and saturates while still in double, because casting a double
// outside the 32-bit range is undefined. So 0.5 becomes 32768, and 40000.0, which scales to
// 2621440000, stops at 2147483647.
std::int32_t toFixed(double v) {
    const double scaled = std::round(v * 65536.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// Turns the module's fixed-point description into the host's own, in doubles. It throws Error for
// a type it doesn't know or an inverted slider range, and cbAddParam turns that into a fault and
// an error code.
ControlInfo describeParam(const EffectParam& p, std::int32_t index) {
    ControlInfo info;
    info.index = index;
    info.name = fixedText(p.name, ParamNameCapacity);
    switch (p.paramType) {
        case ParamPoint:
            info.kind = ControlKind::Point;
            info.defaultValue =
                Point2{p.u.point.xDefault * FixedToDouble, p.u.point.yDefault * FixedToDouble};
            break;
        case ParamFixedSlider: {
            const SliderValue& s = p.u.slider;
            info.kind = ControlKind::Slider;
            info.defaultValue = s.defaultValue * FixedToDouble;
            info.validRange = Range{s.validMin * FixedToDouble, s.validMax * FixedToDouble};
            info.sliderRange = Range{s.sliderMin * FixedToDouble, s.sliderMax * FixedToDouble};
            // Equal ends pass, giving a slider with one possible value. Inverted ends must stop
            // here because storeValue hands them to std::clamp, which is undefined when the
            // minimum exceeds the maximum.
            if (s.validMin > s.validMax) throw Error("slider " + info.name + " has an empty range");
            break;
        }
        case ParamAngle:
            info.kind = ControlKind::Angle;
            info.defaultValue = p.u.angle.defaultValue * FixedToDouble;
            break;
        case ParamCheckbox:
            info.kind = ControlKind::Checkbox;
            info.defaultValue = p.u.checkbox.defaultValue != 0;
            if (p.u.checkbox.label != nullptr) info.label = p.u.checkbox.label;
            break;
        default:
            throw Error("parameter " + std::to_string(index) + " has unknown type " +
                        std::to_string(p.paramType));
    }
    return info;
}

// The variant in v must hold the alternative that fits the parameter type: Point2, double or bool.
// With another one std::get throws std::bad_variant_access.
void storeValue(EffectParam& p, const ControlValue& v) {
    switch (p.paramType) {
        case ParamPoint: {
            const Point2 pt = std::get<Point2>(v);
            p.u.point.xValue = toFixed(pt.x);
            p.u.point.yValue = toFixed(pt.y);
            break;
        }
        case ParamFixedSlider:
            // Clamped after the conversion, in the same fixed-point units as the limits, so
            // rounding can't carry the value past either end.
            p.u.slider.value =
                std::clamp(toFixed(std::get<double>(v)), p.u.slider.validMin, p.u.slider.validMax);
            break;
        case ParamAngle:
            p.u.angle.value = toFixed(std::get<double>(v));
            break;
        case ParamCheckbox:
            p.u.checkbox.value = std::get<bool>(v) ? 1 : 0;
            break;
        default:
            break;
    }
}

}  // namespace

// The control at a frame, as the module reads it.
EffectParam paramAt(const Host::Impl& host, const RenderRequest& r, std::int32_t index,
                    double frame) {
    // Indices count from 1 here, so control 1 sits at element 0. The caller must have checked the
    // range and dealt with index 0, the layer. Working on a copy leaves the stored prototype as
    // the module declared it.
    EffectParam p = host.prototypes[static_cast<std::size_t>(index - 1)];
    const ControlInfo& info = host.controls[static_cast<std::size_t>(index - 1)];
    storeValue(p, evaluateControl(info, r.animation.track(index), frame, r.layer.width(),
                                  r.layer.height()));
    return p;
}

EffectParam layerParam(const Image& layer) {
    EffectParam p{};
    p.paramType = ParamLayer;
    p.u.layer = layer.readOnlyWorld();
    return p;
}

ErrorCode cbCheckoutParam(EffectRef ref, std::int32_t index, std::int32_t time,
                          std::int32_t timeStep, std::int32_t timeScale, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        (void)timeStep;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || param == nullptr || c->request == nullptr) {
            return HostErrorInvalidArgument;
        }
        // frameAt divides by the scale, so zero has to be turned away before the call.
        if (timeScale <= 0) return HostErrorInvalidArgument;
        const auto count = static_cast<std::int32_t>(c->host.controls.size());
        // Index 0 is the layer and the controls follow it, so count itself is valid: with three
        // controls, 0 to 3 are accepted.
        if (index < 0 || index > count) return HostErrorUnknownParam;
        const RenderRequest& r = *c->request;
        *param = index == 0 ? layerParam(r.layer)
                            : paramAt(c->host, r, index, frameAt(time, timeScale, r.fps));
        // The caller's address identifies the checkout, so cbCheckinParam has to be given this
        // same pointer and not a copy of the parameter.
        c->checkedOut.insert(param);
        ++c->stats.paramCheckouts;
        return NoError;
    });
}

ErrorCode cbCheckinParam(EffectRef ref, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        const auto it = c->checkedOut.find(param);
        if (it == c->checkedOut.end()) {
            c->faults.push_back("checked in a parameter that was not checked out");
            return HostErrorNotCheckedOut;
        }
        c->checkedOut.erase(it);
        return NoError;
    });
}

ErrorCode cbAddParam(EffectRef ref, std::int32_t index, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || param == nullptr || c->kind != CommandKind::ParamsSetup) {
            return HostErrorInvalidArgument;
        }
        auto& host = c->host;
        // The new control's index, counted from 1: the first declared gets 1. An explicit index is
        // accepted only if it equals this, so controls can't be declared with gaps or out of
        // order.
        const auto next = static_cast<std::int32_t>(host.controls.size()) + 1;
        if (index != AppendParam && index != next) return HostErrorInvalidArgument;
        EffectParam copy = *param;
        // Ends the name within its array before it is read as text; the module's own struct is not
        // changed.
        copy.name[ParamNameCapacity - 1] = '\0';
        try {
            // Describing comes first because it can throw. The prototype is stored only once that
            // has succeeded, which keeps controls and prototypes the same length, as paramAt uses
            // one index for both.
            host.controls.push_back(describeParam(copy, next));
        } catch (const Error& e) {
            c->faults.push_back(e.what());
            return HostErrorInvalidArgument;
        }
        host.prototypes.push_back(copy);
        return NoError;
    });
}

}  // namespace refhost::detail
