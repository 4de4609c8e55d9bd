/*
 * Takes a render from its settings to an exit code. runRender opens the input and chooses the
 * frames, then has withModule load the module and run the rest: build the animation, settle the
 * number of jobs, open the output and start the pipeline. withModule closes the module after the
 * command whether it returned or threw, and turns exceptions into a message on standard error and
 * a failing code.
 */
#include "pipeline/render_job.h"

#include <controls/module_controls.h>
#include <refhost/refhost.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <utility>

#include "pipeline/errors.h"
#include "pipeline/frame_selection.h"
#include "pipeline/job_memory.h"
#include "pipeline/media/open_media.h"
#include "pipeline/output_fit.h"
#include "pipeline/progress_display.h"
#include "pipeline/render_pipeline.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {
namespace {

refhost::ModuleLocation locateModule(const ModuleArgs& module) {
    std::optional<std::filesystem::path> named;
    // With no path given this stays nullopt rather than an empty path, which leaves the search to
    // refhost.
    if (!module.modulePath.empty()) named = module.modulePath;
    return refhost::locateModule(named, refhost::thisBinaryFolder(),
                                 refhost::ExecutableModulePlaces);
}

refhost::Host openModule(const refhost::ModuleLocation& location, const ModuleArgs& module) {
    std::optional<std::filesystem::path> locale;
    if (module.localeFile) locale = *module.localeFile;
    try {
        return refhost::Host::open(location.path, locale);
    } catch (const refhost::Error& error) {
        // A module named by the environment is easy to forget.
        if (location.origin != refhost::ModuleEnvironmentVariable) throw;
        // Thrown again as a refhost::Error, with only the variable's name added to the text.
        throw refhost::Error(std::string(error.what()) + " (named by " +
                             refhost::ModuleEnvironmentVariable + ")");
    }
}

}  // namespace

// Names a control for messages; an index that the control table lacks, say 40, reads "control 40".
std::string optionName(std::int32_t index) {
    if (const controls::Control* control = controls::atIndex(index)) {
        return "--" + std::string(control->name);
    }
    return "control " + std::to_string(index);
}

refhost::Animation buildAnimation(const refhost::Host& host,
                                  const std::vector<ControlSetting>& settings) {
    refhost::Animation animation;
    for (const auto& setting : settings) {
        const controls::Control& control = *setting.control;
        // Called for its check alone, the result being dropped: it throws refhost::Error when the
        // module does not declare the control, and the option name is there for that message.
        controls::declared(host, control, "--" + std::string(control.name));
        const auto hostValue = [&](const KeySpec& key) {
            return controls::hostValue(control.kind, key.x, key.y);
        };
        const std::int32_t index = controls::moduleIndex(control);
        const auto& keys = setting.track.keys;
        // A constant track is set from its first key, so it must have one; its frame and hold flag
        // play no part.
        if (setting.track.isConstant()) {
            animation.setConstant(index, hostValue(keys.front()));
            continue;
        }
        std::vector<refhost::Keyframe> hostKeys;
        for (const auto& key : keys) {
            hostKeys.push_back(
                {key.frame, hostValue(key),
                 key.hold ? refhost::Interpolation::Hold : refhost::Interpolation::Linear});
        }
        animation.set(index, refhost::ControlTrack(std::move(hostKeys)));
    }
    return animation;
}

namespace {

int reportError(const std::exception& error) {
    std::cerr << "quiltra: " << printable(error.what()) << "\n";
    return ExitFailure;
}

}  // namespace

int withModule(const ModuleArgs& module, const ModuleCommand& command) {
    refhost::ModuleLocation location;
    // Lives outside the try block so that close() can run after a command that threw, and report
    // its own errors.
    std::optional<refhost::Host> host;
    int code = ExitFailure;
    try {
        location = locateModule(module);
        host.emplace(openModule(location, module));
        code = command(std::as_const(*host), std::as_const(location));
    } catch (const std::exception& error) {
        code = reportError(error);
    }
    // Locating or opening failed and has been reported; there is nothing to close.
    if (!host) return code;
    try {
        host->close();
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << printable(location.path.string() + ": " + error.what()) << "\n";
        // A failed close spoils a success, but a code the command already set to something else is
        // kept.
        if (code == ExitSuccess) code = ExitFailure;
    }
    return code;
}

int runRender(const RenderSettings& settings) {
    // Declared first and so destroyed last: warn refers to it, and both the source and the sink
    // are given warn.
    ProgressDisplay display(std::cerr, ProgressDisplay::modeForStderr(settings.progress));
    const media::Warn warn = [&display](const std::string& text) {
        display.message("quiltra: warning: " + text);
    };
    // The input is opened before the module: a bad input or range costs no module load.
    std::unique_ptr<media::FrameSource> source;
    FrameChoice choice;
    try {
        // The frame rate is passed on only when the user gave one; otherwise nullopt tells the
        // source that none was asked for.
        source = media::openSource({settings.input, settings.maxPixels,
                                    settings.fpsGiven ? std::optional(settings.fps) : std::nullopt,
                                    !settings.noAutorotate, settings.deinterlace},
                                   warn);
        choice = chooseFrames(settings, source->info());
        choice.frames.skipComplete = settings.skipExisting;
        // An open-ended range has no count yet, so it is checked as the largest one: a single
        // image file is then refused before any rendering.
        media::checkOutputTakes(settings.output, choice.frames.untilSourceEnds
                                                     ? std::numeric_limits<std::int64_t>::max()
                                                     : choice.frames.range.count());
    } catch (const UsageError& error) {
        // A usage error gets its own exit code, so this handler must stay ahead of the general
        // one.
        std::cerr << "quiltra: " << printable(error.what()) << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        return reportError(error);
    }
    const media::SourceInfo& info = source->info();

    return withModule(settings.module, [&](const refhost::Host& host, const auto&) {
        const refhost::Animation animation = buildAnimation(host, settings.controls);
        // Clamped control values are warned about but do not stop the render. These go through
        // message() and so show in every progress mode, while the notices below stay silent for
        // json and none.
        for (const auto& notice : host.check(animation)) {
            const refhost::ControlTrack* track = animation.track(notice.index);
            display.message("quiltra: warning: " +
                            controls::describeClamp(optionName(notice.index), notice,
                                                    host.control(notice.index),
                                                    track != nullptr && track->animated()));
        }
        unsigned jobs = defaultJobs(settings.jobs, settings.jobsGiven, settings.output.isMovie());
        if (!choice.frames.untilSourceEnds) {
            // No more jobs than frames: 3 frames with 8 jobs run on 3, and an empty range still
            // gets 1. std::clamp needs its bounds in order, so jobs must be at least 1 here.
            jobs = static_cast<unsigned>(
                std::clamp<std::int64_t>(choice.frames.range.count(), 1, jobs));
        }
        // Memory can only lower the number of jobs, and is weighed after the cap above so that the
        // notice compares with jobs that would really run. It is skipped when the free memory or
        // the input's size is unknown.
        if (const auto available = availableMemory(); available && info.width > 0) {
            const std::uint64_t perFrame = frameBytes(info.width, info.height, settings.controls);
            if (const unsigned fit = jobsThatFit(jobs, perFrame, *available); fit < jobs) {
                display.notice("quiltra: " + std::to_string(fit) + " render job" +
                               (fit == 1 ? "" : "s") + ", not " + std::to_string(jobs) +
                               ": a frame needs about " + formatBytes(perFrame) + " and " +
                               formatBytes(*available) + " is available");
                jobs = fit;
            }
        }
        if (!info.still) display.notice("quiltra: " + info.description);
        media::SinkRequest output{settings.output, choice.fps};
        // Stream copies and tags are filled in for movies alone; an image output leaves them at
        // their defaults.
        if (settings.output.isMovie()) {
            output.copy = chooseStreamCopy(settings, info, choice, warn);
            output.tags = info.tags;
        }
        // Opened after the controls are checked, so a bad control ends the run before the output
        // is touched. As a local of the command it is also destroyed before the module closes.
        const auto sink = media::openSink(output, warn);
        const PipelineRender render{
            .host = host,
            .animation = animation,
            .fps = choice.fps,
            .shutterAngle = settings.shutterAngle,
            .quality = settings.quality == Quality::Draft ? refhost::Quality::Draft
                                                          : refhost::Quality::High,
            .jobs = jobs,
            .explainFailure =
                [&host](const refhost::RenderRequest& request) {
                    // Called when the host refuses a frame; an empty answer leaves the host's own
                    // error as it was.
                    return explainOutputRefusal(host, request);
                },
        };
        // The pipeline reports its own failures and returns their code, which withModule passes on
        // unless closing the module fails after a success.
        return runPipeline(*source, *sink, choice.frames, render, display);
    });
}

}  // namespace pipeline
