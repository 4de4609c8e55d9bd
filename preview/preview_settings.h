// What `quiltra preview` is asked to serve.
#pragma once

#include <pipeline/settings/render_settings.h>

#include <string>

namespace preview {

// `quiltra preview`: a local page that renders the input as its controls move.
struct PreviewSettings {
    pipeline::RenderSettings render;  // the input, the module and the page's first state
    std::string saveFile;             // where "Save project" writes; empty: the page downloads it
    int port = 0;                     // 0: a free one
    bool open = false;                // hand the address to the desktop's opener
    unsigned renderDelayMs = 0;       // for tests only: each render is held this long first
};

}  // namespace preview
