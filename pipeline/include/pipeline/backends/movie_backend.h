// The movie back-end (libquiltra_movies.so): movies and pipes read and
// written through FFmpeg's libraries, behind the frame source and sink.
#pragma once

#include <memory>

#include "pipeline/backends/backend_library.h"
#include "pipeline/media/frame_io.h"
#include "pipeline/media/movie_request.h"

namespace pipeline::backends {

class MovieBackend {
  public:
    static constexpr BackendName Name{"movie", "libquiltra_movies.so", "quiltra_movie_backend", 2};

    // Throws UsageError, or RunError naming the input.
    virtual std::unique_ptr<media::FrameSource> openSource(const media::MovieInput& input,
                                                           media::Warn warn) const = 0;
    // Throws UsageError, or RunError naming the output.
    virtual std::unique_ptr<media::FrameSink> openSink(const media::MovieOutput& output,
                                                       media::Warn warn) const = 0;
    // Throws UsageError when no encoder and container take the request.
    virtual void checkEncoder(const media::EncoderRequest& request) const = 0;

  protected:
    ~MovieBackend() = default;
};

}  // namespace pipeline::backends
