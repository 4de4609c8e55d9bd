// `quiltra preview`: loads the module and the input once, serves the page on
// the loopback address until Ctrl-C, and says where to open it.
#pragma once

#include "preview_settings.h"

namespace preview {

// Returns the process exit code; errors are printed as one line.
int runPreview(const PreviewSettings& settings);

}  // namespace preview
