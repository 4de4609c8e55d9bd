// The movie back-end's one export: its interface object.
#include "pipeline/backends/movie_backend.h"

#include "movie_codecs.h"
#include "movie_sink.h"
#include "movie_source.h"

namespace pipeline::media {
namespace {

// Holds no state and only forwards, so one const object can serve every caller.
class Movies final : public backends::MovieBackend {
  public:
    std::unique_ptr<FrameSource> openSource(const MovieInput& input, Warn warn) const override {
        return openMovieSource(input, std::move(warn));
    }
    std::unique_ptr<FrameSink> openSink(const MovieOutput& output, Warn warn) const override {
        return openMovieSink(output, std::move(warn));
    }
    // The choice itself is dropped: what counts is the UsageError that chooseEncoder throws for a
    // request it cannot meet.
    void checkEncoder(const EncoderRequest& request) const override { chooseEncoder(request); }
};

}  // namespace
}  // namespace pipeline::media

extern "C" __attribute__((visibility("default"))) const void* quiltra_movie_backend(
    int version) noexcept {
    // Built on the first call and owned here, so callers must not delete it.
    static const pipeline::media::Movies movies;
    // Any other version gets null instead of an interface laid out differently.
    return version == pipeline::backends::MovieBackend::Name.version ? &movies : nullptr;
}
