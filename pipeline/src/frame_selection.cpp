/*
 * Decides which frames a render covers and at what rate, then whether the source's other streams
 * can be copied along. chooseFrames() comes first, since chooseStreamCopy() needs its result.
 * Frames given in the settings win; otherwise a still gives frame 0, a sequence the files on disk,
 * and a movie its exact length or, when that is not known, whatever comes until the stream ends.
 */
#include "pipeline/frame_selection.h"

#include "pipeline/errors.h"
#include "pipeline/settings/frame_pattern.h"

namespace pipeline {
namespace {

void checkHeldByFrameTimes(const FrameRange& range, FrameRate fps, const std::string& source) {
    if (const std::int64_t last = lastFrameAt(fps); range.last > last) {
        throw UsageError(source + ": frame " + std::to_string(range.last) + " is past frame " +
                         std::to_string(last) + ", the last one 32-bit frame times hold at " +
                         formatFrameRate(fps) + " fps");
    }
}

}  // namespace

FrameChoice chooseFrames(const RenderSettings& settings, const media::SourceInfo& info) {
    FrameChoice choice;
    const bool movie = info.rate.has_value();
    // The source's own rate is used just when it has one and the settings give none.
    choice.fps = settings.fpsGiven || !movie ? settings.fps : *info.rate;
    PipelineFrames& frames = choice.frames;

    if (!settings.allFrames) {
        frames.range = settings.frames;
        // An estimated length is not held against the request, as the stream may turn out longer
        // than the estimate.
        if (movie && info.frames && !info.estimated && frames.range.last > info.frames->last) {
            throw UsageError("--frames: frame " + std::to_string(frames.range.last) +
                             " is past the end of " + settings.input.name.text() + ", which has " +
                             std::to_string(info.frames->count()) + " frames (0 to " +
                             std::to_string(info.frames->last) + ")");
        }
        checkHeldByFrameTimes(frames.range, choice.fps, "--frames");
        frames.expectedCount = frames.range.count();
        return choice;
    }

    if (info.still) {
        frames.range = FrameRange{0, 0};
    } else if (!movie) {
        if (!info.frames) {
            throw RunError(settings.input.name.text() + ": no files of this sequence were found");
        }
        // A gap is refused here because the whole sequence was asked for; frames given in the
        // settings have returned above without this check.
        if (info.firstMissing) {
            throw RunError(settings.input.name.text() + ": frame " +
                           std::to_string(*info.firstMissing) + " (" +
                           settings.input.name.expand(*info.firstMissing) +
                           ") is missing between frames " + std::to_string(info.frames->first) +
                           " and " + std::to_string(info.frames->last) + " on disk");
        }
        frames.range = *info.frames;
    } else if (info.frames && !info.estimated) {
        frames.range = *info.frames;
    } else {
        // Until the stream ends, as far as the frame times reach.
        frames.range = FrameRange{0, lastFrameAt(choice.fps)};
        // The range's end is a ceiling here, not a length, so the expected count comes from the
        // estimate, or is 0 when there is none. The range ends at lastFrameAt() already and needs
        // no further check.
        frames.untilSourceEnds = true;
        frames.expectedCount = info.frames ? info.frames->count() : 0;
        return choice;
    }
    checkHeldByFrameTimes(frames.range, choice.fps, settings.input.name.text());
    frames.expectedCount = frames.range.count();
    return choice;
}

std::optional<media::StreamCopyRequest> chooseStreamCopy(const RenderSettings& settings,
                                                         const media::SourceInfo& info,
                                                         const FrameChoice& choice,
                                                         const media::Warn& warn) {
    // Nothing to copy, or nothing wanted: no warning, unlike the cases that go through leaveOut().
    if (settings.noAudio || info.otherStreams == 0 || !info.rate) return std::nullopt;
    auto leaveOut = [&](const std::string& why) -> std::optional<media::StreamCopyRequest> {
        warn(settings.input.name.text() + ": its audio and subtitles are not copied: " + why +
             " (--no-audio leaves them out without this warning)");
        return std::nullopt;
    };
    if (settings.input.kind == InputKind::Pipe)
        return leaveOut("standard input cannot be read twice");
    if (!choice.frames.range.consecutive()) return leaveOut("the frames are not consecutive");
    // Cross-multiplied to compare the fractions exactly: 30/1 against a source of 60/2 gives 60
    // and 60, the same rate, while 30/1 against 30000/1001 gives 30030 and 30000, a retiming.
    if (choice.fps.num * info.rate->den != info.rate->num * choice.fps.den) {
        return leaveOut("--fps " + formatFrameRate(choice.fps) + " retimes the frames");
    }
    return media::StreamCopyRequest{settings.input.name.text(), choice.frames.range.first,
                                    choice.frames.range.last};
}

}  // namespace pipeline
