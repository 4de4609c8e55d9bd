// The one place where the command-line renderer meets the reference host:
// loading the module, reporting what it declares, and rendering frames.
#pragma once

#include "options.h"

namespace cli {

// Renders every frame of the settings; returns the process exit code.
// Errors are printed as one line on standard error.
int runRender(const RenderSettings& settings);

// `quiltra info`: names, version, about text and the table of controls.
int printInfo(const ModuleArgs& module);

// `quiltra about`: the module's about text with its line markers as line breaks.
int printAbout(const ModuleArgs& module);

// `quiltra help-table`: the README's table of the controls, in Markdown.
int printControlTable(const ModuleArgs& module);

}  // namespace cli
