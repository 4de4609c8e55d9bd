/*
 * Renders one frame at a time from a layer that is kept between calls. A render fetches the layer,
 * reduces it and the settings for a draft, builds the animation, and bounds the output's size from
 * it before the pipeline draws anything. The held layer, its reductions and the frame they belong
 * to are shared state, guarded by the renderer's mutex and not by LayerFrames itself.
 */
#include "frame_renderer.h"

#include <controls/module_controls.h>
#include <pipeline/errors.h>
#include <pipeline/render_job.h>
#include <pipeline/render_pipeline.h>

#include <cmath>

namespace preview {
namespace {

// The output's extent along one side from the layer's and the percentage.
std::uint64_t sideBound(int layerSide, const refhost::ControlValue& percent) {
    // A side of 1920 at 50 percent gives 960, and 962 with the two pixels that cover a fractional
    // edge on each side. A negative percentage counts as 0, since converting a negative double to
    // unsigned is undefined.
    const double exact = layerSide * std::get<double>(percent) / 100.0;
    return static_cast<std::uint64_t>(std::ceil(std::max(exact, 0.0))) + 2;
}

// Point values in layer pixels follow the layer to its reduced size.
pipeline::RenderSettings draftSettings(const pipeline::RenderSettings& settings, double scaleX,
                                       double scaleY) {
    // Works on a copy, so the caller's settings keep their full-size points. A point at x 400 on a
    // layer halved in width moves to 200.
    pipeline::RenderSettings draft = settings;
    draft.quality = pipeline::Quality::Draft;
    for (auto& setting : draft.controls) {
        if (setting.control->kind != pipeline::ValueKind::Point) continue;
        for (auto& key : setting.track.keys) {
            key.x *= scaleX;
            key.y *= scaleY;
        }
    }
    return draft;
}

// The name must be one that controls::find knows, as its result is dereferenced unchecked.
const refhost::ControlInfo& controlNamed(const refhost::Host& host, std::string_view name) {
    return controls::declared(host, *controls::find(name), name);
}

}  // namespace

LayerFrames::LayerFrames(pipeline::media::SourceRequest request, pipeline::media::Warn warn)
    : request_(std::move(request)),
      warn_(std::move(warn)),
      source_(pipeline::media::openSource(request_, warn_)) {}

const refhost::Image& LayerFrames::at(std::int64_t frame) {
    // Whatever frame is asked for, a still answers with the one image it has read.
    if (info().still && held_) return layer_;
    if (held_ == frame) return layer_;
    if (held_ && frame < *held_) source_ = pipeline::media::openSource(request_, warn_);
    // Forgotten before the read, so that after a failed one layer_ is not taken for a frame it may
    // no longer hold.
    held_.reset();
    if (!source_->read(frame, layer_)) {
        throw pipeline::RunError(request_.input.name.text() + ": there is no frame " +
                                 std::to_string(frame));
    }
    held_ = frame;
    return layer_;
}

FrameRenderer::FrameRenderer(const refhost::Host& host, LayerFrames& layers,
                             std::uint64_t maxOutputPixels)
    : host_(host), layers_(layers), maxOutputPixels_(maxOutputPixels) {}

std::uint64_t FrameRenderer::outputPixelBound(const refhost::Host& host,
                                              const refhost::Animation& animation,
                                              std::int64_t frame, int layerWidth, int layerHeight) {
    // Controls are evaluated at this very frame, so a keyframed output size is bounded by its
    // value here and not by its largest.
    const auto at = [&](const refhost::ControlInfo& info) {
        return refhost::evaluateControl(info, animation.track(info.index),
                                        static_cast<double>(frame), layerWidth, layerHeight);
    };
    return sideBound(layerWidth, at(controlNamed(host, "output-width"))) *
           sideBound(layerHeight, at(controlNamed(host, "output-height")));
}

RenderedFrame FrameRenderer::render(const pipeline::RenderSettings& settings, std::int64_t frame,
                                    int draftDivisor, refhost::ProgressClient* client,
                                    const std::function<void(std::uint64_t pixels)>& beforeRender) {
    if (draftDivisor != FullFrame && !isDraftDivisor(draftDivisor)) {
        throw std::invalid_argument("no draft reduction " + std::to_string(draftDivisor));
    }
    // Held until the render returns: full and layer refer to images that another call could
    // replace.
    std::lock_guard lock(mutex_);
    const refhost::Image& full = layers_.at(frame);
    // Divisor 1 keeps the full layer but still takes the draft settings below.
    const refhost::Image& layer = draftDivisor > 1 ? reduced(full, frame, draftDivisor) : full;
    // The scale comes from the real sizes, because reduced() rounds: 1001 pixels halved are 501,
    // so x scales by 501/1001 and not by 0.5.
    const pipeline::RenderSettings used =
        draftDivisor == FullFrame ? settings
                                  : draftSettings(settings, double(layer.width()) / full.width(),
                                                  double(layer.height()) / full.height());
    const refhost::Animation animation = pipeline::buildAnimation(host_, used.controls);
    const std::uint64_t pixels =
        outputPixelBound(host_, animation, frame, layer.width(), layer.height());
    if (pixels > maxOutputPixels_) {
        throw OutputTooLarge("the output would have about " + std::to_string(pixels) +
                             " pixels, above the preview's limit of " +
                             std::to_string(maxOutputPixels_));
    }
    // Stays ahead of the render, since a throw from here is how a caller refuses it.
    if (beforeRender) beforeRender(pixels);
    const pipeline::PipelineRender render{
        .host = host_,
        .animation = animation,
        .fps = used.fps,
        .shutterAngle = used.shutterAngle,
        .quality = used.quality == pipeline::Quality::Draft ? refhost::Quality::Draft
                                                            : refhost::Quality::High,
        .jobs = 1,
        .explainFailure = {},
    };
    return {pipeline::renderFrame(render, layer, frame, client), layer.width(), layer.height()};
}

const refhost::Image& FrameRenderer::reduced(const refhost::Image& layer, std::int64_t frame,
                                             int divisor) {
    // Reductions of another frame are useless, except for a still, where each frame is the same
    // image.
    if (frame != reducedFrame_ && !layers_.info().still) reduced_.clear();
    reducedFrame_ = frame;
    auto found = reduced_.find(divisor);
    if (found != reduced_.end()) return found->second;
    // Rounds to the nearest pixel but never to none: 3 pixels by 8 give (3 + 4) / 8 = 0, raised to
    // 1.
    const int width = std::max(1, (layer.width() + divisor / 2) / divisor);
    const int height = std::max(1, (layer.height() + divisor / 2) / divisor);
    refhost::Image image(width, height);
    ImageWorld target = image.world();
    const ErrorCode code = refhost::copyImage(layer.readOnlyWorld(), target);
    if (code != 0) {
        throw refhost::Error("cannot reduce the layer: " + refhost::describeErrorCode(code));
    }
    // Stored only once the copy has succeeded. Adding to a std::map leaves references to its other
    // images valid.
    return reduced_.emplace(divisor, std::move(image)).first->second;
}

}  // namespace preview
