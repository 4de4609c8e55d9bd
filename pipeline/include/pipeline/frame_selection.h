// Which frames a render goes through, and at what rate, once its input is
// open: the range given, or every frame the input has.
#pragma once

#include <cstdint>

#include "pipeline/media/frame_io.h"
#include "pipeline/settings/render_settings.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

struct PipelineFrames {
    FrameRange range;  // the frames to render, in this order
    // The range ends where the source does (a stream of unknown length);
    // range.last is then only the last frame that may be asked for.
    bool untilSourceEnds = false;
    std::int64_t expectedCount = 0;  // for the progress display; 0 when unknown
    // Frames whose output the sink holds complete are left as they are.
    bool skipComplete = false;
};

struct FrameChoice {
    PipelineFrames frames;
    FrameRate fps;  // --fps or the project's when given, else a movie's own
};

// Without a range: a still image is frame 0, a sequence runs from its first
// to its last file on disk (a gap is a RunError naming the first missing
// frame), a movie through all its frames. A range past a movie's known end
// or past the host's 32-bit frame times is a UsageError.
FrameChoice chooseFrames(const RenderSettings& settings, const media::SourceInfo& info);

// What a movie output copies of a movie input's audio and subtitles: all of
// them within the rendered frames, unless --no-audio says otherwise or the
// frames keep no time with them (a pipe, which cannot be read twice; another
// --fps), which is said in a warning.
std::optional<media::StreamCopyRequest> chooseStreamCopy(const RenderSettings& settings,
                                                         const media::SourceInfo& info,
                                                         const FrameChoice& choice,
                                                         const media::Warn& warn);

}  // namespace pipeline
