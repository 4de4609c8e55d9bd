// The CLI's own description of the effect's eight controls and of a
// control's animation as the user wrote it (before the host sees it).
//
// The option names are a public contract: scripts and project files use
// them. The module's control index for each name is fixed by the effect's
// parameter order; the kind lets the parsers reject a value of the wrong
// shape early, and the render job checks it against what the module declares.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace cli {

enum class ValueKind {
    Point,    // x,y in layer pixels
    Percent,  // a slider, in percent
    Degrees,  // an angle
    Switch    // a checkbox, on/off
};

struct ControlName {
    std::string_view name;  // the option without its leading "--"; also the project key
    int index;              // the module's control index, 1..8
    ValueKind kind;
};

inline constexpr std::array<ControlName, 8> ControlNames = {{
    {"tile-center", 1, ValueKind::Point},
    {"tile-width", 2, ValueKind::Percent},
    {"tile-height", 3, ValueKind::Percent},
    {"output-width", 4, ValueKind::Percent},
    {"output-height", 5, ValueKind::Percent},
    {"mirror-edges", 6, ValueKind::Switch},
    {"phase", 7, ValueKind::Degrees},
    {"horizontal-phase-shift", 8, ValueKind::Switch},
}};

inline const ControlName* findControl(std::string_view name) {
    for (const auto& control : ControlNames) {
        if (control.name == name) return &control;
    }
    return nullptr;
}

// One keyframe. For a point both x and y are used; for a scalar only x; a
// switch stores 0 or 1 in x.
struct KeySpec {
    double frame = 0;
    double x = 0;
    double y = 0;
    bool hold = false;  // keep this value until the next keyframe instead of moving to it
};

// A constant is one keyframe (its frame is irrelevant). Keyframes are sorted
// by strictly increasing frame; the parsers guarantee it.
struct TrackSpec {
    std::vector<KeySpec> keys;
    bool isConstant() const { return keys.size() == 1; }
};

struct ControlSetting {
    const ControlName* control = nullptr;
    TrackSpec track;
};

}  // namespace cli
