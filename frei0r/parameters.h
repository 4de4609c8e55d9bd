// The filter's parameters: the effect's controls as frei0r numbers.
//
// frei0r hosts pass doubles that GStreamer holds to [0, 1] and ffmpeg does
// not check at all, so every control is mapped onto [0, 1]: sizes are 0 to
// 100 % of the frame (a larger output would only be cropped away again),
// the tile centre is two numbers in the frame's own 0..1 coordinates (MLT
// never passes positions on), and the phase runs linearly from -720 degrees
// at 0 through 0 at 0.5 to +720 at 1. Saved projects depend on this mapping.
#pragma once

#include <refhost/controls.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "controls/control_table.h"

namespace frei0r_filter {

inline constexpr double PhaseRangeDegrees = 720.0;

// One frei0r parameter: a control, or one axis of the tile centre.
struct Parameter {
    const controls::Control* control = nullptr;
    int axis = 0;  // 0 = x, 1 = y for the tile centre
    std::string name;
    std::string explanation;
    bool isSwitch = false;
    double defaultValue = 0.0;  // in frei0r's [0, 1]
};

// Every control of the table in order, the tile centre as two parameters.
const std::vector<Parameter>& parameters();

// A host's number as the parameter takes it: clamped to [0, 1], and NaN or
// infinity replaced by the default, so that no unchecked value misleads the
// effect.
double sanitize(const Parameter& parameter, double value);

// The controls' values for a frame of this size, from one [0, 1] value per
// parameter.
refhost::Animation animationFor(std::span<const double> values, std::int32_t width,
                                std::int32_t height);

}  // namespace frei0r_filter
