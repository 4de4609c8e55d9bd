// Control tracks: keyframe evaluation and clamping.
#include "refhost/controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "refhost/error.h"

namespace refhost {
namespace {

// What a 16.16 value can hold, in human units.
constexpr double FixedMin = -32768.0;
// The largest signed 32-bit value divided by 65536, about 32767.99998. The next 1/65536 step up
// would be 32768, which no longer fits.
constexpr double FixedMax = 32767.0 + 65535.0 / 65536.0;

const char* valueKindName(const ControlValue& v) {
    if (std::holds_alternative<double>(v)) return "a number";
    if (std::holds_alternative<Point2>(v)) return "a point";
    return "on/off";
}

// Sliders and angles both carry a plain double, so a track made for one passes for the other. A
// kind outside the four cases falls out of the switch and fits nothing.
bool valueFits(ControlKind kind, const ControlValue& v) {
    switch (kind) {
        case ControlKind::Point:
            return std::holds_alternative<Point2>(v);
        case ControlKind::Checkbox:
            return std::holds_alternative<bool>(v);
        case ControlKind::Slider:
        case ControlKind::Angle:
            return std::holds_alternative<double>(v);
    }
    return false;
}

const char* expectedName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Point:
            return "a point";
        case ControlKind::Checkbox:
            return "on/off";
        case ControlKind::Slider:
        case ControlKind::Angle:
            return "a number";
    }
    return "";
}

// Throws before a value of the wrong type can go further. The clamping in evaluateControl and
// checkAnimation looks values up by type and would pass over a mismatch in silence.
void requireKind(const ControlInfo& info, const ControlValue& v) {
    if (!valueFits(info.kind, v)) {
        throw Error("control " + std::to_string(info.index) + " (" + info.displayName() +
                    ") takes " + expectedName(info.kind) + ", not " + valueKindName(v));
    }
}

// The range a value of this control is clamped to.
Range limitsOf(const ControlInfo& info) {
    Range r{FixedMin, FixedMax};
    if (info.validRange) {
        // The control's own range can only narrow the 16.16 range, never widen it: a valid range
        // of -100000 to 100 becomes -32768 to 100.
        r.min = std::max(r.min, info.validRange->min);
        r.max = std::min(r.max, info.validRange->max);
    }
    return r;
}

// NaN needs its own branch because std::clamp would hand it back unchanged. It becomes 0 when 0
// lies strictly inside the range and the minimum otherwise, so a range of 5 to 10 gives 5.
// Infinities clamp to the ends.
double clampTo(const Range& r, double v) {
    if (std::isnan(v)) return r.min < 0.0 && r.max > 0.0 ? 0.0 : r.min;
    return std::clamp(v, r.min, r.max);
}

// Both values must hold the same type, or std::get throws; the ControlTrack constructor guarantees
// that for the keys of one track.
ControlValue lerp(const ControlValue& a, const ControlValue& b, double t) {
    if (const auto* da = std::get_if<double>(&a)) {
        return *da + (std::get<double>(b) - *da) * t;
    }
    if (const auto* pa = std::get_if<Point2>(&a)) {
        const Point2& pb = std::get<Point2>(b);
        return Point2{pa->x + (pb.x - pa->x) * t, pa->y + (pb.y - pa->y) * t};
    }
    return a;  // on/off never blends
}

}  // namespace

const char* controlKindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::Point:
            return "point";
        case ControlKind::Slider:
            return "slider";
        case ControlKind::Angle:
            return "angle";
        case ControlKind::Checkbox:
            return "checkbox";
    }
    return "unknown";
}

// An empty name counts as blank, as does one made only of spaces. When the label is empty too, the
// name is returned as it stands.
std::string ControlInfo::displayName() const {
    const bool blank = name.find_first_not_of(' ') == std::string::npos;
    return blank && !label.empty() ? label : name;
}

// A default point is stored in percent of the layer's size and becomes pixels here: (50, 50) on a
// 1920 by 1080 layer gives (960, 540). Other defaults need no scaling.
ControlValue ControlInfo::defaultFor(std::int32_t layerWidth, std::int32_t layerHeight) const {
    if (const auto* p = std::get_if<Point2>(&defaultValue)) {
        return Point2{p->x * 0.01 * layerWidth, p->y * 0.01 * layerHeight};
    }
    return defaultValue;
}

// The single key serves the frames before and after it alike, because at() holds the end values,
// so its frame number has no effect.
ControlTrack::ControlTrack(ControlValue constant) : keys_{Keyframe{0.0, constant}} {}

ControlTrack::ControlTrack(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
    if (keys_.empty()) throw Error("an animated control needs at least one keyframe");
    // The binary search in at() needs keys in ascending frame order, whatever order the caller
    // gave.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!std::isfinite(keys_[i].frame)) throw Error("a keyframe's frame must be finite");
        // Comparing each key with the first is enough to prove that all hold one type, which lerp
        // relies on.
        if (keys_[i].value.index() != keys_.front().value.index()) {
            throw Error("the keyframes of one control mix " +
                        std::string(valueKindName(keys_.front().value)) + " and " +
                        valueKindName(keys_[i].value));
        }
        // Sorting has put equal frames side by side, so comparing neighbours finds every
        // duplicate.
        if (i > 0 && keys_[i].frame == keys_[i - 1].frame) {
            throw Error("two keyframes of one control share frame " +
                        std::to_string(keys_[i].frame));
        }
    }
}

// Outside the keys the nearest end value holds. Between them, upper_bound finds the first key
// after the frame; the two returns above it mean that key has a predecessor and exists, so
// k0.frame <= frame < k1.frame and the divisor is positive. With keys 10 at frame 0 and 30 at
// frame 10, frame 2.5 gives t = 0.25 and the value 15.
ControlValue ControlTrack::at(double frame) const {
    if (frame <= keys_.front().frame) return keys_.front().value;
    if (frame >= keys_.back().frame) return keys_.back().value;
    const auto next = std::upper_bound(keys_.begin(), keys_.end(), frame,
                                       [](double f, const Keyframe& k) { return f < k.frame; });
    const Keyframe& k0 = *(next - 1);
    const Keyframe& k1 = *next;
    // The earlier key decides how its whole segment behaves; a held value lasts until the next
    // key's frame, where that key takes over.
    if (k0.interpolation == Interpolation::Hold) return k0.value;
    return lerp(k0.value, k1.value, (frame - k0.frame) / (k1.frame - k0.frame));
}

// Replaces the track of a known index, or inserts at the lower bound. This keeps tracks_ sorted
// and free of duplicate indices, as the search in track() requires.
void Animation::set(std::int32_t index, ControlTrack track) {
    const auto at = std::lower_bound(tracks_.begin(), tracks_.end(), index,
                                     [](const auto& e, std::int32_t i) { return e.first < i; });
    if (at != tracks_.end() && at->first == index) {
        at->second = std::move(track);
    } else {
        tracks_.emplace(at, index, std::move(track));
    }
}

// Returns null when the control has no track, which evaluateControl takes as a request for the
// default. The pointer refers into this Animation, so it must not outlive it.
const ControlTrack* Animation::track(std::int32_t index) const {
    const auto at = std::lower_bound(tracks_.begin(), tracks_.end(), index,
                                     [](const auto& e, std::int32_t i) { return e.first < i; });
    return at != tracks_.end() && at->first == index ? &at->second : nullptr;
}

// Defaults go through the same kind check and clamping as animated values. With a valid range of 0
// to 100, a track value of 150 comes out as 100; on/off values pass unchanged.
ControlValue evaluateControl(const ControlInfo& info, const ControlTrack* track, double frame,
                             std::int32_t layerWidth, std::int32_t layerHeight) {
    ControlValue v = track != nullptr ? track->at(frame) : info.defaultFor(layerWidth, layerHeight);
    requireKind(info, v);
    const Range r = limitsOf(info);
    if (auto* d = std::get_if<double>(&v)) *d = clampTo(r, *d);
    if (auto* p = std::get_if<Point2>(&v)) *p = Point2{clampTo(r, p->x), clampTo(r, p->y)};
    return v;
}

// Reports the key values that evaluateControl would clamp, without changing the tracks. Checking
// the keys is enough, since a blend of two values inside the range stays inside it.
std::vector<ClampNotice> checkAnimation(const std::vector<ControlInfo>& controls,
                                        const Animation& animation) {
    std::vector<ClampNotice> notices;
    for (const auto& [index, track] : animation.tracks()) {
        const auto info = std::find_if(controls.begin(), controls.end(),
                                       [i = index](const ControlInfo& c) { return c.index == i; });
        if (info == controls.end()) {
            throw Error("the module has no control " + std::to_string(index));
        }
        const Range r = limitsOf(*info);
        for (const Keyframe& k : track.keys()) {
            requireKind(*info, k.value);
            auto note = [&](double given) {
                const double clamped = clampTo(r, given);
                // NaN compares unequal to everything, so a NaN key is reported too.
                if (clamped != given) {
                    notices.push_back(
                        ClampNotice{index, info->displayName(), k.frame, given, clamped});
                }
            };
            if (const auto* d = std::get_if<double>(&k.value)) note(*d);
            // The axes are checked separately, so one point key can yield two notices.
            if (const auto* p = std::get_if<Point2>(&k.value)) {
                note(p->x);
                note(p->y);
            }
        }
    }
    return notices;
}

}  // namespace refhost
