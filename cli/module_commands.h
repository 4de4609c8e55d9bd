// The commands that only ask the module about itself.
#pragma once

#include <pipeline/settings/render_settings.h>

namespace cli {

// `quiltra info`: names, version, about text and the table of controls.
int printInfo(const pipeline::ModuleArgs& module);

// `quiltra about`: the module's about text with its line markers as line breaks.
int printAbout(const pipeline::ModuleArgs& module);

// `quiltra help-table`: the README's table of the controls, in Markdown.
int printControlTable(const pipeline::ModuleArgs& module);

}  // namespace cli
