// The command line: its commands and options, parsed once into settings.
//
// Everything here is checked before the module is loaded, so a usage error
// never costs a render. Parsing is separate from main so the tests can call it.
#pragma once

#include <pipeline/settings/render_settings.h>

#include "preview_settings.h"
#include "probe_command.h"
#include "submit_settings.h"

namespace cli {

using cluster::SubmitSettings;
using pipeline::EncodeSettings;
using pipeline::ModuleArgs;
using pipeline::RenderSettings;
using preview::PreviewSettings;

enum class CommandKind {
    Render,
    Preview,
    Submit,
    Encode,
    Info,
    About,
    ControlTable,  // the README's table of the controls (a hidden command)
    Probe,
    Exit  // nothing to run: help or version was printed, or a usage error
};

struct Command {
    CommandKind kind = CommandKind::Exit;
    int exitCode = 0;       // for Exit
    ModuleArgs module;      // for Info, About and ControlTable
    RenderSettings render;  // for Render
    PreviewSettings preview;
    ProbeArgs probe;
    SubmitSettings submit;  // for Submit
    EncodeSettings encode;  // for Encode
};

// Parses the command line; prints help, version and usage errors itself
// (to stdout and stderr) and then returns an Exit command.
Command parseCommandLine(int argc, const char* const* argv);

}  // namespace cli
