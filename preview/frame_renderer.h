// The renders of the one input a preview was started with: full frames, the
// very ones `quiltra render` writes, and reduced drafts for dragging.
#pragma once

#include <pipeline/media/frame_io.h>
#include <pipeline/media/open_media.h>
#include <pipeline/settings/render_settings.h>
#include <refhost/refhost.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace preview {

// A request asked for an output larger than the preview renders.
class OutputTooLarge : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// 8192 x 8192: far above a screen, far below what would exhaust memory.
inline constexpr std::uint64_t MaxOutputPixels = 67'108'864;

// A full frame, as `quiltra render` writes it.
inline constexpr int FullFrame = 0;

// The layer reductions a draft may ask for.
inline bool isDraftDivisor(int divisor) {
    return divisor == 1 || divisor == 2 || divisor == 4 || divisor == 8;
}

// The input's frames as layers: a still image is read once, a sequence or a
// movie frame by frame. A movie reads forward only, so going back opens it
// again.
class LayerFrames {
  public:
    // Throws pipeline::UsageError or pipeline::RunError naming the input.
    LayerFrames(pipeline::media::SourceRequest request, pipeline::media::Warn warn);
    const pipeline::media::SourceInfo& info() const { return source_->info(); }
    // Throws pipeline::RunError when the input has no such frame.
    const refhost::Image& at(std::int64_t frame);

  private:
    pipeline::media::SourceRequest request_;
    pipeline::media::Warn warn_;
    std::unique_ptr<pipeline::media::FrameSource> source_;
    refhost::Image layer_;
    std::optional<std::int64_t> held_;  // the frame in layer_
};

struct RenderedFrame {
    refhost::RenderResult result;
    int layerWidth = 0;  // of the layer rendered: reduced for a draft
    int layerHeight = 0;
};

class FrameRenderer {
  public:
    FrameRenderer(const refhost::Host& host, LayerFrames& layers,
                  std::uint64_t maxOutputPixels = MaxOutputPixels);

    // FullFrame renders the layer with the settings as they are. A draft
    // divisor renders the layer reduced by it, in draft quality, with point
    // values reduced to match. Throws OutputTooLarge before rendering an
    // output above the limit, pipeline::RunError or refhost::Error when the
    // settings do not fit the module or the input, refhost::Cancelled when
    // the client stops it. One render at a time. `beforeRender`, when
    // given, is told the output's pixel bound once it is within the limit,
    // before the output takes any memory; it may throw to refuse the render.
    RenderedFrame render(const pipeline::RenderSettings& settings, std::int64_t frame,
                         int draftDivisor, refhost::ProgressClient* client = nullptr,
                         const std::function<void(std::uint64_t pixels)>& beforeRender = {});

    // The output size frame set-up will answer, or a little more: the module
    // adds less than a pixel of fractional edge on each side.
    static std::uint64_t outputPixelBound(const refhost::Host& host,
                                          const refhost::Animation& animation, std::int64_t frame,
                                          int layerWidth, int layerHeight);

  private:
    const refhost::Image& reduced(const refhost::Image& layer, std::int64_t frame, int divisor);

    const refhost::Host& host_;
    LayerFrames& layers_;
    std::uint64_t maxOutputPixels_;
    std::mutex mutex_;
    std::int64_t reducedFrame_ = -1;  // the frame the reductions are of
    std::map<int, refhost::Image> reduced_;
};

}  // namespace preview
