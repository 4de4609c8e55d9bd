// The render loop: frames from a source, through the module, into a sink.
//
// One reader thread decodes frames in order, the render jobs each convert
// one frame's picture (a movie's, to ARGB) and render it, and the calling
// thread writes the results in frame order. At most jobs + 2 frames are in memory at once, and
// their buffers are reused from frame to frame, so a long clip needs no more memory than a short
// one.
#pragma once

#include <refhost/refhost.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pipeline/frame_selection.h"
#include "pipeline/media/frame_io.h"
#include "pipeline/progress_display.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

struct PipelineRender {
    const refhost::Host& host;
    const refhost::Animation& animation;
    FrameRate fps;
    double shutterAngle = 0;
    refhost::Quality quality = refhost::Quality::High;
    unsigned jobs = 1;
    // A line of the renderer's own to add to a frame's failure, or empty.
    std::function<std::string(const refhost::RenderRequest&)> explainFailure;
};

// One frame of a layer: the render every frame of the pipeline is, shared
// with the preview so that both give the same pixels. An earlier output of
// the same size, when given, lends its memory (see RenderRequest::reuse).
refhost::RenderResult renderFrame(const PipelineRender& render, const refhost::Image& layer,
                                  std::int64_t frame, refhost::ProgressClient* client,
                                  refhost::Image* reuse = nullptr);

// Renders every frame and finishes the sink; returns the process exit code
// after printing any error as one line on standard error. Handles the
// interrupts: the first stops at the module's next abort check, the second
// at once.
int runPipeline(media::FrameSource& source, media::FrameSink& sink, const PipelineFrames& frames,
                const PipelineRender& render, ProgressDisplay& display);

}  // namespace pipeline
