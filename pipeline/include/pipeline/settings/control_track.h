// A control's animation as the user wrote it, before the host sees it.
//
// The controls themselves (names, kinds, help) are the shared table of
// controls/control_table.h; the parsers use its kinds to reject a value of
// the wrong shape early, and the render job checks them against what the
// module declares.
#pragma once

#include <controls/control_table.h>

#include <vector>

namespace pipeline {

using controls::ValueKind;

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
    const controls::Control* control = nullptr;
    TrackSpec track;
};

}  // namespace pipeline
