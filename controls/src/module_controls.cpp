/*
 * Joins the control table to the module's declarations and turns values into host values or
 * user-facing text. A control's position in the table is the link: it gives the index looked up
 * among the host's controls, and the kind found there must agree with the table's. The describing
 * functions share one number format and one choice of unit, so defaults and ranges read alike.
 */
#include "controls/module_controls.h"

#include <algorithm>
#include <charconv>

namespace controls {
namespace {

std::string unitOf(refhost::ControlKind kind) {
    return kind == refhost::ControlKind::Angle ? " degrees" : " %";
}

}  // namespace

refhost::ControlKind hostKind(ValueKind kind) {
    switch (kind) {
        case ValueKind::Point:
            return refhost::ControlKind::Point;
        case ValueKind::Percent:
            return refhost::ControlKind::Slider;
        case ValueKind::Degrees:
            return refhost::ControlKind::Angle;
        case ValueKind::Switch:
            // Leaves the switch so that the return after it covers this case and the function has
            // a value on every path.
            break;
    }
    return refhost::ControlKind::Checkbox;
}

const refhost::ControlInfo& declared(const refhost::Host& host, const Control& control,
                                     std::string_view shownName) {
    // "tile-width" is second in the table, so it needs the declaration whose index is 2, wherever
    // that stands in the host's list.
    const std::int32_t index = moduleIndex(control);
    const auto& declared = host.controls();
    const auto info = std::find_if(declared.begin(), declared.end(),
                                   [&](const auto& c) { return c.index == index; });
    const std::string name(shownName);
    if (info == declared.end()) {
        throw refhost::Error(name + ": the module declares no control " + std::to_string(index));
    }
    if (info->kind != hostKind(control.kind)) {
        throw refhost::Error(name + ": the module's control " + std::to_string(index) + " (" +
                             info->displayName() + ") is a " +
                             refhost::controlKindName(info->kind) + ", not a " +
                             refhost::controlKindName(hostKind(control.kind)));
    }
    return *info;
}

refhost::ControlValue hostValue(ValueKind kind, double x, double y) {
    switch (kind) {
        case ValueKind::Point:
            return refhost::Point2{x, y};
        case ValueKind::Percent:
        case ValueKind::Degrees:
            return x;
        case ValueKind::Switch:
            break;
    }
    // The comparison makes this a bool, so the value is held as a switch; returning x itself would
    // make it a number.
    return x != 0;
}

std::string numberText(double value) {
    // The shortest text that reads back as the same double.
    char text[32];
    // to_chars writes no terminating null, so the returned end pointer marks the length. The
    // shortest form of a double takes at most 24 characters, which fits the buffer.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string describeDefault(const refhost::ControlInfo& info) {
    const refhost::ControlValue& value = info.defaultValue;
    if (const auto* point = std::get_if<refhost::Point2>(&value)) {
        // A point's default is read in percent of the layer, unlike the pixels in which users give
        // points, so (50, 50) is the centre.
        if (point->x == 50 && point->y == 50) return "the layer's centre";
        return numberText(point->x) + " %, " + numberText(point->y) + " % of the layer";
    }
    if (const auto* on = std::get_if<bool>(&value)) return *on ? "on" : "off";
    return numberText(std::get<double>(value)) + unitOf(info.kind);
}

std::string describeRange(const refhost::ControlInfo& info) {
    if (!info.validRange) return "";
    return numberText(info.validRange->min) + " to " + numberText(info.validRange->max) +
           unitOf(info.kind);
}

std::string describeClamp(std::string_view shownName, const refhost::ClampNotice& notice,
                          const refhost::ControlInfo& info, bool animated) {
    std::string text = std::string(shownName) + " value " + numberText(notice.given);
    if (animated) text += " at frame " + numberText(notice.frame);
    // The unit comes with the range, as in "is outside 0 to 100 %; clamped to 100". An empty range
    // would leave the sentence unfinished, hence the other wording.
    const std::string range = describeRange(info);
    text += range.empty() ? " is out of range" : " is outside " + range;
    return text + "; clamped to " + numberText(notice.clampedTo);
}

}  // namespace controls
