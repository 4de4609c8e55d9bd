// What a render, or an encode, is asked to do: the typed settings that the
// commands fill in and the pipeline carries out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/progress_display.h"
#include "pipeline/settings/control_track.h"
#include "pipeline/settings/media_names.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

// The module file and its localised texts, shared by all commands.
struct ModuleArgs {
    std::string modulePath;  // empty: search as refhost::locateModule does
    std::optional<std::string> localeFile;
};

struct RenderSettings {
    ModuleArgs module;
    InputSpec input;
    OutputSpec output;
    FrameRate fps;
    bool fpsGiven = false;  // else a movie's own rate replaces the default
    FrameRange frames;
    // No range was given: every frame the input has (frame 0 of a still).
    bool allFrames = false;
    double shutterAngle = 0;
    Quality quality = Quality::High;
    unsigned jobs = 1;
    bool jobsGiven = false;  // else a movie output may take fewer (see framesInParallel)
    ProgressRequest progress = ProgressRequest::Auto;
    // Frames whose output file exists are left as they are: our writes are
    // renamed into place when complete, so an existing file is a whole one.
    bool skipExisting = false;
    bool noAudio = false;       // a movie input's audio and subtitles stay out of a movie output
    bool noAutorotate = false;  // a movie input's frames stay as stored, its rotation tagged
    bool deinterlace = false;   // a movie input's woven fields are made frames
    std::uint64_t maxPixels = 0;
    // At most one setting per control; the command line replaced the
    // project's. Controls not listed keep the module's defaults.
    std::vector<ControlSetting> controls;
};

// quiltra encode: image files into a movie, as render writes one; the last
// step of a submitted job with a movie OUTPUT.
struct EncodeSettings {
    InputSpec input;    // a sequence of image files
    OutputSpec output;  // a movie
    FrameRange frames;
    bool allFrames = true;  // every frame of the sequence on disk
    FrameRate fps;
    std::string audioFrom;  // a movie whose audio and subtitles go along, trimmed to the frames
    ProgressRequest progress = ProgressRequest::Auto;
};

inline constexpr std::uint64_t DefaultMaxPixels = 268'435'456;  // 16384 x 16384

}  // namespace pipeline
