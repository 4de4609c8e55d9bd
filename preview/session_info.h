// What the page learns when it opens: the layer, every control the module
// declares (our name for it, its kind, the module's name, default and
// ranges), the first state, and the limits of the server.
#pragma once

#include <refhost/refhost.h>

#include <string>

#include "preview_settings.h"

namespace preview {

// A JSON document; see the script of the page for its reader.
std::string describeSession(const PreviewSettings& settings, const refhost::Host& host,
                            const refhost::Image& firstLayer);

}  // namespace preview
