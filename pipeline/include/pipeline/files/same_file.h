// Outputs that would replace an input, found by what the files are.
//
// Comparing names (frameOverwritingAnInput) misses the same file reached
// another way: an input that is a link to one of the outputs
// ("link.png -> o_0003.png"), per-frame links, hard links. Here the files
// that exist are compared by where their links lead and by device and
// inode. Folders are listed once, not probed frame by frame, so a range of
// millions of frames costs what the folders hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/settings/frame_pattern.h"

namespace pipeline {

struct ReplacedInput {
    std::int64_t frame = 0;  // the output frame
    std::string input;       // the input file it would replace, as named
};

// The first output frame in [first, last] whose file is an input file of
// some frame in that range, or none.
std::optional<ReplacedInput> outputReplacingAnInput(const FramePattern& reads,
                                                    const FramePattern& writes, std::int64_t first,
                                                    std::int64_t last);

}  // namespace pipeline
