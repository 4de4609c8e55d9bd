// The effect's controls as its users name them: the one description that
// the renderer's options, its help, its project files and the adapters
// (filter parameters, keyword arguments, a web page's inputs) are made from.
//
// The table holds what only we can say: the user-facing name, the shape of
// a value and one line of help. What the module says for itself (display
// name, default, range) is learnt from it at parameter set-up; see
// module_controls.h. The names are a public contract: scripts and project
// files use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace controls {

enum class ValueKind {
    Point,    // x,y in layer pixels
    Percent,  // a slider, in percent of the layer
    Degrees,  // an angle
    Switch    // a checkbox, on or off
};

struct Control {
    std::string_view name;  // "tile-width": the option without "--", the project member
    ValueKind kind;
    std::string_view valueName;  // how a help text shows a value: "PCT", "X,Y"
    std::string_view help;       // what it does, in one line with no default or range
};

// In the module's parameter order: a control's position here fixes its index.
inline constexpr std::array<Control, 8> Table = {{
    {"tile-center", ValueKind::Point, "X,Y", "tile centre, in layer pixels"},
    {"tile-width", ValueKind::Percent, "PCT", "tile width, in percent of the layer"},
    {"tile-height", ValueKind::Percent, "PCT", "tile height, in percent of the layer"},
    {"output-width", ValueKind::Percent, "PCT",
     "output width, in percent of the layer, centred on it"},
    {"output-height", ValueKind::Percent, "PCT",
     "output height, in percent of the layer, centred on it"},
    {"mirror-edges", ValueKind::Switch, "on|off",
     "mirror alternate tiles so neighbours meet without a seam"},
    {"phase", ValueKind::Degrees, "DEG",
     "shift alternate columns up or down (or rows sideways) by this angle; 360 is one whole "
     "tile"},
    {"horizontal-phase-shift", ValueKind::Switch, "on|off",
     "shift alternate rows sideways instead of columns up or down"},
}};

// The module's index of a control of the table (1 for the first).
constexpr std::int32_t moduleIndex(const Control& control) {
    return static_cast<std::int32_t>(&control - Table.data()) + 1;
}

// The control of this name, or nullptr.
const Control* find(std::string_view name);

// The control with this module index, or nullptr.
const Control* atIndex(std::int32_t index);

// The name with '_' for '-' ("tile_width"), for languages whose keywords
// cannot hold a dash.
std::string identifierName(const Control& control);

// "off", "on", "true", "yes", "1", ...: a switch's value in words. None for
// any other text.
std::optional<bool> switchWord(std::string_view text);

}  // namespace controls
