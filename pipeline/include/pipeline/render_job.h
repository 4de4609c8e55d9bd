// The one place where the pipeline meets the reference host: loading the
// module, checking the user's tracks against what it declares, and
// rendering a render's frames.
#pragma once

#include <refhost/refhost.h>

#include <functional>

#include "pipeline/settings/render_settings.h"

namespace pipeline {

// Renders every frame of the settings; returns the process exit code.
// Errors are printed as one line on standard error.
int runRender(const RenderSettings& settings);

// Runs a command with the module loaded, then closes the host explicitly on
// every path: only an explicit close can report a global tear-down that fails
// or leaves something behind. That is reported on a line of its own, naming
// the module, and makes the command exit 1 unless it failed already; what the
// command wrote stays. Returns the command's exit code; an exception from it
// is reported as one line and gives 1.
using ModuleCommand =
    std::function<int(const refhost::Host& host, const refhost::ModuleLocation& location)>;
int withModule(const ModuleArgs& module, const ModuleCommand& command);

// The user's tracks in the host's terms, checked against what the module
// declares: an option whose control the module declares differently is an
// error (RunError), not a silent misreading.
refhost::Animation buildAnimation(const refhost::Host& host,
                                  const std::vector<ControlSetting>& settings);

// The option that sets the control at a module index, as messages name
// it: "--tile-width".
std::string optionName(std::int32_t index);

}  // namespace pipeline
