// A render's options as typed, and the settings they make once merged with
// the project file: every usage error of a render's settings is found here,
// before the module is loaded, so that none costs a render.
#pragma once

#include <controls/control_table.h>
#include <pipeline/settings/render_settings.h>

#include <cstdint>
#include <map>
#include <string>

namespace cli {

struct RenderOptions {
    std::string input, output, project, frames, fps, quality, plugin, locale, shutterAngle;
    std::string inputFormat, outputFormat, codec, crf, profile, background;
    std::string progress;
    unsigned jobs = 0;
    bool quiet = false;
    bool skipExisting = false;
    bool noAudio = false;
    bool noAutorotate = false;
    bool deinterlace = false;
    std::uint64_t maxPixels = pipeline::DefaultMaxPixels;
    std::string compression;
    std::map<const controls::Control*, std::string> controls;  // option text as given
};

// A preview saves a project even when no OUTPUT was named: it renders there.
inline constexpr const char* PreviewDefaultOutput = "quiltra_####.png";

// The settings of a render, or of a preview (which renders to a default
// OUTPUT when none is named). Throws pipeline::UsageError naming the option
// or project member at fault.
pipeline::RenderSettings resolve(const RenderOptions& options, bool preview = false);

}  // namespace cli
