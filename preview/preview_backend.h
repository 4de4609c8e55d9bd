// The preview's server as a library of ours (libquiltra_preview.so), which
// `quiltra preview` opens: only that command loads the web server and what
// it links (TLS, compression). The library stands on the pipeline that the
// quiltra program holds and exports, so they share one pipeline.
#pragma once

#include <pipeline/backends/backend_library.h>

#include "preview_settings.h"

namespace preview {

class PreviewBackend {
  public:
    static constexpr pipeline::backends::BackendName Name{"preview", "libquiltra_preview.so",
                                                          "quiltra_preview_backend", 1};

    // runPreview: returns the process exit code; errors are printed as one line.
    virtual int run(const PreviewSettings& settings) const = 0;

  protected:
    ~PreviewBackend() = default;
};

}  // namespace preview
