/*
 * Copies the chosen frames of one input into a movie, one at a time through a single reused image:
 * the source reads a frame, the sink takes it, the display counts it. The frames are settled and
 * the audio request is checked against them before the sink is opened. Failures travel as
 * exceptions to the outer function, which turns them into a message on standard error and an exit
 * code.
 */
#include "pipeline/encode_job.h"

#include <iostream>

#include "pipeline/errors.h"
#include "pipeline/frame_selection.h"
#include "pipeline/interrupt.h"
#include "pipeline/media/open_media.h"
#include "pipeline/progress_display.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {
namespace {

int encode(const EncodeSettings& settings, ProgressDisplay& display) {
    const media::Warn warn = [&display](const std::string& text) {
        display.message("quiltra: warning: " + text);
    };
    const auto source = media::openSource({settings.input, DefaultMaxPixels}, warn);
    // The frames as render chooses them, from the same settings.
    RenderSettings render;
    render.input = settings.input;
    render.frames = settings.frames;
    render.allFrames = settings.allFrames;
    render.fps = settings.fps;
    render.fpsGiven = true;
    const FrameChoice choice = chooseFrames(render, source->info());

    media::SinkRequest request{settings.output, settings.fps};
    if (!settings.audioFrom.empty()) {
        // The copy request holds just a first and a last frame, so it cannot describe gaps: frames
        // 1, 3 and 5 would ask for the sound of 1 to 5.
        if (!choice.frames.range.consecutive()) {
            throw UsageError("--audio-from: the frames " + formatFrameRange(choice.frames.range) +
                             " are not consecutive, so the audio would not match them");
        }
        request.copy = media::StreamCopyRequest{settings.audioFrom, choice.frames.range.first,
                                                choice.frames.range.last};
    }
    const auto sink = media::openSink(request, warn);

    const FrameRange& frames = choice.frames.range;
    display.start(frames.count());
    refhost::Image layer;
    for (std::int64_t position = 0; position < frames.count(); ++position) {
        // The sink, destroyed unfinished, takes its movie away.
        if (interruptRequested()) {
            display.finish();
            std::cerr << "quiltra: interrupted; no movie written\n";
            return ExitInterrupted;
        }
        const std::int64_t frame = frames.at(position);
        if (!source->read(frame, layer)) {
            throw RunError(settings.input.name.text() + ": frame " + std::to_string(frame) +
                           " is missing");
        }
        // An image without rows has no row 0 to point at, so it is passed as a null pointer.
        sink->write(frame,
                    ArgbView{layer.height() > 0 ? layer.row(0) : nullptr, layer.width(),
                             layer.height(), layer.rowBytes()},
                    LayerPlacement{0, 0, layer.width(), layer.height()});
        display.frameFinished(frame, sink->name(frame));
    }
    // Reached once every frame is written; an exception before this leaves the sink unfinished,
    // and the movie is removed.
    sink->finish();
    display.finish();
    return ExitSuccess;
}

}  // namespace

int runEncode(const EncodeSettings& settings) {
    ProgressDisplay display(std::cerr, ProgressDisplay::modeForStderr(settings.progress));
    try {
        return encode(settings, display);
    } catch (const UsageError& error) {
        // The display writes to standard error too, so it is ended before the message is printed.
        display.finish();
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        display.finish();
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        return ExitFailure;
    }
}

}  // namespace pipeline
