// The control table joined with what the loaded module declares: the
// module's own facts (display name, default, ranges) for each of our names,
// values in the host's terms, and the texts that show them.
#pragma once

#include <refhost/controls.h>
#include <refhost/host.h>

#include <string>
#include <string_view>

#include "controls/control_table.h"

namespace controls {

// The host's kind for a value kind.
refhost::ControlKind hostKind(ValueKind kind);

// The module's declaration of a control of the table. Throws refhost::Error,
// naming shownName (how the caller's user spells the control, such as
// "--tile-width"), when the module declares no such index or declares it as
// another kind: a value is never silently read as something else.
const refhost::ControlInfo& declared(const refhost::Host& host, const Control& control,
                                     std::string_view shownName);

// A value as the host takes it: x for a number, (x, y) for a point, x != 0
// for a switch.
refhost::ControlValue hostValue(ValueKind kind, double x, double y = 0);

// The module's default as a user reads it: "100", "off", "the layer's centre".
std::string describeDefault(const refhost::ControlInfo& info);

// The values the module accepts as a user reads them: "0 to 100"; empty when
// it declares no range (points, angles, switches).
std::string describeRange(const refhost::ControlInfo& info);

// The warning for a value the module will clamp, naming the control as the
// user spelt it and the range from the module:
// "--tile-width value 150 at frame 3 is outside 0 to 100; clamped to 100".
// The frame is named only for a keyframe of an animated control.
std::string describeClamp(std::string_view shownName, const refhost::ClampNotice& notice,
                          const refhost::ControlInfo& info, bool animated);

// A number as the user would write it, in the fewest digits that keep its
// value: "100", "12.5", "199.98002", "1e+06".
std::string numberText(double value);

}  // namespace controls
