// The compact keyframe syntax of the value options.
//
//   track   := key { sep key }
//   key     := value [ "@" frame [ ":" interp ] ]
//   sep     := ";"            (always)
//            | ","            (also, for controls whose value has no comma)
//   value   := number                 sliders (percent), angles (degrees)
//            | number "," number      the tile centre (layer pixels)
//            | on | off | yes | no | true | false | 1 | 0   switches
//   interp  := linear | hold          how the value leaves this keyframe
//
// Examples: "90", "0@0,360@47", "100,100@0;300,200@47",
// "50@0:hold;100@12", "on@0,off@24". A value without "@frame" must be the
// only key: it is a constant. Frames must increase strictly. Switches
// always hold, so ":linear" on a switch is an error.
#pragma once

#include <string>
#include <string_view>

#include "pipeline/settings/control_track.h"

namespace pipeline {

// Throws UsageError naming the part of the text at fault (the caller adds
// the option name).
TrackSpec parseTrack(std::string_view text, ValueKind kind);

// The value part alone, as used by project files too: parses "1,2" for a
// point, a number for a scalar, on/off for a switch.
KeySpec parseKeyValue(std::string_view text, ValueKind kind);

// Checks the order of a track's keyframes; throws UsageError otherwise.
void checkKeyOrder(const TrackSpec& track);

// The text parseTrack reads back as the same track: keys separated by ';',
// numbers in their shortest exact form, ":hold" where a scalar holds.
std::string formatTrack(const TrackSpec& track, ValueKind kind);

}  // namespace pipeline
