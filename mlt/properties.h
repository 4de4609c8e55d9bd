// The service's properties: the effect's controls in the units people think
// in, each animatable with MLT's keyframe strings.
//
// The tile centre is two numbers in frame pixels (tile_center_x,
// tile_center_y; unset: the frame's centre), moved by tile_offset_x and
// tile_offset_y (pixels, unset 0) for an editor whose defaults cannot name
// the frame's centre; sizes and output sizes are
// percent of the frame (an output beyond 100 % would only be cropped away),
// the phase is in degrees, the switches are 0 or 1, and shutter_angle (0 to
// 360 degrees) and quality ("high" or "draft") say how the frame is drawn.
// Saved projects depend on these names.
#pragma once

#include <controls/control_table.h>
#include <framework/mlt.h>
#include <refhost/controls.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quiltra_mlt {

// One property of a control: a control, or one axis of the tile centre.
struct Property {
    const controls::Control* control = nullptr;
    int axis = 0;  // 0 = x, 1 = y for the tile centre
    std::string name;
};

// Every control of the table in order, the tile centre as two properties.
const std::vector<Property>& properties();

inline constexpr const char* OffsetXProperty = "tile_offset_x";
inline constexpr const char* OffsetYProperty = "tile_offset_y";
inline constexpr const char* ShutterAngleProperty = "shutter_angle";
inline constexpr const char* QualityProperty = "quality";

// The controls for the frame at `position` of `length`, as the host takes
// them: the properties' values at this frame and at the next, linear in
// between (switches hold), so that a shutter open over the frame sees them
// move. At the last frame the next value is the last one, which holds.
//
// The centre is in the project's pixels; an editor's preview may hand a
// smaller image (width x height), where it lies `scale` times as far from
// the corner.
struct ImageScale {
    double x = 1;
    double y = 1;
};
refhost::Animation animationAt(mlt_properties properties, int position, int length,
                               std::int32_t width, std::int32_t height, ImageScale scale = {});

}  // namespace quiltra_mlt
