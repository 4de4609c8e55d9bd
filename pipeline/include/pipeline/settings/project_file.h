// Project files: one JSON document holding everything a render needs.
//
//   {
//     "input": "tiles.png",                  // relative to the project file
//     "output": "out/frame_####.png",        // relative to the project file
//     "fps": "30000/1001",                   // or a number
//     "frames": "0-47",                      // or a single frame number
//     "shutter-angle": 180,
//     "quality": "high",
//     "controls": {
//       "tile-width": 50,                                 // a constant
//       "tile-center": [160, 120],                        // a point constant
//       "mirror-edges": true,
//       "phase": [ {"frame": 0, "value": 0},              // keyframes
//                  {"frame": 47, "value": 360, "interpolation": "linear"} ]
//     }
//   }
//
// Every member is optional. Unknown members are errors, so a typo is never
// silently ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/settings/control_track.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

struct Project {
    std::optional<std::string> input;   // already resolved against the project's folder
    std::optional<std::string> output;  // ditto
    std::optional<FrameRate> fps;
    std::optional<FrameRange> frames;
    std::optional<double> shutterAngle;
    std::optional<Quality> quality;
    std::vector<ControlSetting> controls;  // by control name
};

// Parses a project from text. Relative paths are resolved against baseDir.
// Throws UsageError: syntax errors name "line L, column C", other errors name
// the member at fault ("controls.phase[1].frame").
Project parseProject(std::string_view text, const std::filesystem::path& baseDir);

// Reads and parses a project file; errors are prefixed with the file name.
Project loadProject(const std::filesystem::path& file);

// The JSON text parseProject reads back as the same project (relative
// paths stay as they are given here): members in the order above, each
// present only when set, a constant as a plain value and keyframes as a
// list. Numbers keep every bit.
std::string formatProject(const Project& project);

// Line and column (both from 1) of the character at a 1-based byte offset,
// as a JSON parser reports it.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};
TextPosition positionOfByte(std::string_view text, std::size_t byteOffset);

}  // namespace pipeline
