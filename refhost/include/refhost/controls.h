// The module's controls as the host holds them, and their animation.
//
// Values are in human units: sliders in percent, angles in degrees, points
// in layer pixels, checkboxes on or off. The host converts to and from the
// module's 16.16 fixed point at the boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace refhost {

enum class ControlKind { Point, Slider, Angle, Checkbox };

const char* controlKindName(ControlKind kind);

struct Point2 {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

// A number (slider, angle), a point, or an on/off state (checkbox).
using ControlValue = std::variant<double, Point2, bool>;

struct Range {
    double min = 0.0;
    double max = 0.0;
};

// One control as the module declared it through addParam.
struct ControlInfo {
    std::int32_t index = 0;  // 1.. in declaration order
    ControlKind kind = ControlKind::Slider;
    std::string name;   // the declared name (may be a blank for checkboxes)
    std::string label;  // checkbox label, else empty
    // For a point: the default as a percentage of the layer size.
    ControlValue defaultValue = 0.0;
    std::optional<Range> validRange;   // sliders only
    std::optional<Range> sliderRange;  // sliders only

    // The label when the name is blank, else the name: what a user calls it.
    std::string displayName() const;
    // The default in the units of a value; a point's becomes layer pixels.
    ControlValue defaultFor(std::int32_t layerWidth, std::int32_t layerHeight) const;
};

enum class Interpolation { Linear, Hold };

// A key value at a frame; interpolation says how the value leaves it
// towards the next key. Checkboxes always hold.
struct Keyframe {
    double frame = 0.0;
    ControlValue value = 0.0;
    Interpolation interpolation = Interpolation::Linear;
};

// A control's value over time: a constant, or keyframes sorted by frame.
// Before the first key and after the last the end value holds.
class ControlTrack {
  public:
    explicit ControlTrack(ControlValue constant);
    // Sorts the keys by frame. Throws Error when there are none, when two
    // share a frame, or when they hold values of different kinds.
    explicit ControlTrack(std::vector<Keyframe> keys);

    ControlValue at(double frame) const;
    bool animated() const { return keys_.size() > 1; }
    const std::vector<Keyframe>& keys() const { return keys_; }

  private:
    std::vector<Keyframe> keys_;  // one key for a constant
};

// A track per control index; a control without one keeps its default.
class Animation {
  public:
    void set(std::int32_t index, ControlTrack track);
    void setConstant(std::int32_t index, ControlValue value) { set(index, ControlTrack(value)); }
    const ControlTrack* track(std::int32_t index) const;
    const std::vector<std::pair<std::int32_t, ControlTrack>>& tracks() const { return tracks_; }

  private:
    std::vector<std::pair<std::int32_t, ControlTrack>> tracks_;  // sorted by index
};

// A key value that lies outside what its control accepts and is clamped
// when the module reads it.
struct ClampNotice {
    std::int32_t index = 0;
    std::string control;
    double frame = 0.0;  // of the key (0 for a constant)
    double given = 0.0;  // the offending component
    double clampedTo = 0.0;
};

// Value evaluated for the module: the track's value at frame or the default,
// clamped to the control's valid range and to what 16.16 can hold. Throws
// Error when the track holds a value of the wrong kind.
ControlValue evaluateControl(const ControlInfo& info, const ControlTrack* track, double frame,
                             std::int32_t layerWidth, std::int32_t layerHeight);

// Checks an animation against the controls: throws Error for an unknown
// control index or a value of the wrong kind; returns every key value that
// will be clamped.
std::vector<ClampNotice> checkAnimation(const std::vector<ControlInfo>& controls,
                                        const Animation& animation);

}  // namespace refhost
