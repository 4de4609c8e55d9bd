/*
 * Turns the keyframed MLT properties of one frame into the animation the host renders from. The
 * property list, built once from the control table, drives it: animationAt walks the list, valueAt
 * reads each value at this frame and the next with fallback and range applied, and track packs the
 * pair for the control's module index. List order matters, because a point's x entry finds its y
 * entry directly behind it.
 */
#include "properties.h"

#include <algorithm>
#include <cmath>

namespace quiltra_mlt {
namespace {

// Each entry keeps a pointer into controls::Table rather than a copy, so the table must outlive
// the list.
std::vector<Property> makeProperties() {
    std::vector<Property> list;
    for (const controls::Control& control : controls::Table) {
        const std::string name = controls::identifierName(control);
        if (control.kind == controls::ValueKind::Point) {
            list.push_back({&control, 0, name + "_x"});
            list.push_back({&control, 1, name + "_y"});
        } else {
            list.push_back({&control, 0, name});
        }
    }
    return list;
}

// A number no host checks: NaN and infinity are the fallback, sizes stay
// within the frame.
double sane(const Property& property, double value, double fallback) {
    if (!std::isfinite(value)) return fallback;
    if (property.control->kind == controls::ValueKind::Percent) {
        return std::clamp(value, 0.0, 100.0);
    }
    return value;
}

// A property's value at a frame; `fallback` when it is not set or not a
// finite number.
double numberAt(mlt_properties properties, const char* name, int position, int length,
                double fallback) {
    // Tested first, since the numeric read alone could not tell an unset property from one set to
    // 0.
    if (mlt_properties_get(properties, name) == nullptr) return fallback;
    const double value = mlt_properties_anim_get_double(properties, name, position, length);
    return std::isfinite(value) ? value : fallback;
}

// A percentage of 150 comes back as 100 and one of -5 as 0; other kinds pass through unclamped.
double valueAt(mlt_properties properties, const Property& property, int position, int length,
               double fallback) {
    return sane(property, numberAt(properties, property.name.c_str(), position, length, fallback),
                fallback);
}

refhost::ControlTrack track(const refhost::ControlValue& now, const refhost::ControlValue& next,
                            int position, refhost::Interpolation interpolation) {
    // Equal values need no keyframes. Otherwise position 10 gives keys at 10.0 and 11.0, one frame
    // apart.
    if (now == next) return refhost::ControlTrack(now);
    return refhost::ControlTrack(
        std::vector<refhost::Keyframe>{{static_cast<double>(position), now, interpolation},
                                       {static_cast<double>(position) + 1.0, next, interpolation}});
}

}  // namespace

const std::vector<Property>& properties() {
    // A function-local static is initialised once even when several render threads arrive
    // together, and the returned reference stays valid afterwards.
    static const std::vector<Property> list = makeProperties();
    return list;
}

refhost::Animation animationAt(mlt_properties values, int position, int length, std::int32_t width,
                               std::int32_t height, ImageScale scale) {
    const std::vector<Property>& list = properties();
    // MLT holds the last keyframe's value past the end, so the last frame's
    // "next" is itself.
    const int next = length > 0 ? std::min(position + 1, length - 1) : position + 1;
    refhost::Animation animation;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Property& property = list[i];
        const std::int32_t index = controls::moduleIndex(*property.control);
        switch (property.control->kind) {
            case controls::ValueKind::Point: {
                // Leaves the switch only, so the loop goes on and the y entry sets nothing itself.
                if (property.axis != 0) break;  // both axes from the x property
                const Property& y = list[i + 1];
                // Unset, the frame's centre, in the project's pixels.
                const double cx = width / 2.0 / scale.x, cy = height / 2.0 / scale.y;
                // Offsets are added before scaling, so they too count project pixels. With a 960
                // wide image of a 1920 project, scale.x is 0.5 and cx is 960; an offset of 100
                // gives (960 + 100) * 0.5 = 530. A scale of zero would break the division in cx
                // and cy.
                const auto centreAt = [&](int at) {
                    return refhost::Point2{(valueAt(values, property, at, length, cx) +
                                            numberAt(values, OffsetXProperty, at, length, 0)) *
                                               scale.x,
                                           (valueAt(values, y, at, length, cy) +
                                            numberAt(values, OffsetYProperty, at, length, 0)) *
                                               scale.y};
                };
                const refhost::Point2 now = centreAt(position), then = centreAt(next);
                animation.set(index, track(now, then, position, refhost::Interpolation::Linear));
                break;
            }
            case controls::ValueKind::Percent:
            case controls::ValueKind::Degrees: {
                // Unset percentages mean full size, unset angles no rotation of phase.
                const double fallback =
                    property.control->kind == controls::ValueKind::Percent ? 100.0 : 0.0;
                animation.set(index, track(valueAt(values, property, position, length, fallback),
                                           valueAt(values, property, next, length, fallback),
                                           position, refhost::Interpolation::Linear));
                break;
            }
            case controls::ValueKind::Switch:
                // The threshold makes a keyframed number a plain on or off: 0.5 is still off, 0.6
                // is on.
                animation.set(index, track(valueAt(values, property, position, length, 0) > 0.5,
                                           valueAt(values, property, next, length, 0) > 0.5,
                                           position, refhost::Interpolation::Hold));
                break;
        }
    }
    return animation;
}

}  // namespace quiltra_mlt
