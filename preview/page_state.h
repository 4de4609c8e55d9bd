// The page's state as it travels: a project document without file names.
//
// The page edits the same members a project file holds (rate, frames,
// shutter, quality, the controls' values and keyframes) and sends them with
// every render; the server reads them with the project file's own parser,
// so what the page shows, what "Save project" writes and what `quiltra
// render --project` renders are one description. The files come from the
// command line only: a request that names one is refused.
#pragma once

#include <pipeline/settings/project_file.h>
#include <pipeline/settings/render_settings.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace preview {

// The session's settings with the page's state in place of its own.
// Throws pipeline::UsageError naming the member at fault.
pipeline::RenderSettings settingsFromPage(std::string_view document,
                                          const pipeline::RenderSettings& session);

// The settings as a project: every member the page edits, and the files
// when withFiles: relative to baseDir where they lie below it, else (and
// always when baseDir is empty) absolute.
pipeline::Project projectOf(const pipeline::RenderSettings& settings, bool withFiles,
                            const std::filesystem::path& baseDir = {});

// The `quiltra render` line that renders the settings: absolute file
// names, every member written out, each word quoted for a POSIX shell where
// it needs it.
std::string renderCommand(const pipeline::RenderSettings& settings);

}  // namespace preview
