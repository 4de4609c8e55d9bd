/*
 * Runs the commands that need the module loaded: a render, and the two that print what the module
 * says about itself. Each hands its work as a lambda to withModule, which finds and opens the
 * module, turns exceptions into a message and an exit code, and closes the host afterwards.
 * runRender first opens the input and chooses the frames, then has buildAnimation translate the
 * control settings, and leaves the frames themselves to runPipeline. The small helpers translate
 * between the command line's terms and the host's, or format values for messages and tables.
 */
#include "render_job.h"

#include <refhost/refhost.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "errors.h"
#include "frame_selection.h"
#include "open_media.h"
#include "progress_display.h"
#include "render_pipeline.h"

namespace cli {
namespace {

refhost::ModuleLocation locateModule(const ModuleArgs& module) {
    std::optional<std::filesystem::path> named;
    // An empty path means that no module was named. It is passed on as no value at all, not as an
    // empty path.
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
        throw refhost::Error(std::string(error.what()) + " (named by " +
                             refhost::ModuleEnvironmentVariable + ")");
    }
}

// The stream's default format gives six significant digits and no trailing zeros: 100.0 reads
// "100" and 33.333333 reads "33.3333".
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string optionName(std::int32_t index) {
    for (const auto& control : ControlNames) {
        if (control.index == index) return "--" + std::string(control.name);
    }
    // The module may declare a control for which the table has no option; it then appears by its
    // number, as in "control 7".
    return "control " + std::to_string(index);
}

// There is no default case, so compilers can warn about a kind that is not listed. Without a case
// of its own, a new kind would end up as a checkbox.
refhost::ControlKind hostKind(ValueKind kind) {
    switch (kind) {
        case ValueKind::Point:
            return refhost::ControlKind::Point;
        case ValueKind::Percent:
            return refhost::ControlKind::Slider;
        case ValueKind::Degrees:
            return refhost::ControlKind::Angle;
        case ValueKind::Switch:
            break;
    }
    return refhost::ControlKind::Checkbox;
}

// The type returned must suit the kind hostKind gives: a point for Point, a double for Slider and
// Angle, a bool for Checkbox. Change the two functions together.
refhost::ControlValue hostValue(const KeySpec& key, ValueKind kind) {
    switch (kind) {
        case ValueKind::Point:
            return refhost::Point2{key.x, key.y};
        case ValueKind::Percent:
        case ValueKind::Degrees:
            return key.x;
        case ValueKind::Switch:
            break;
    }
    // The comparison matters: returning key.x itself would put a double in the variant where a
    // checkbox needs a bool.
    return key.x != 0;
}

// The user's tracks in the host's terms, checked against what the module
// declares: an option whose control the module declares differently is an
// error, not a silent misreading.
refhost::Animation buildAnimation(const refhost::Host& host,
                                  const std::vector<ControlSetting>& settings) {
    refhost::Animation animation;
    for (const auto& setting : settings) {
        const ControlName& control = *setting.control;
        const std::string option = "--" + std::string(control.name);
        const auto& controls = host.controls();
        // Controls are matched by the index they declare, not by their position in the module's
        // list.
        const auto info = std::find_if(controls.begin(), controls.end(),
                                       [&](const auto& c) { return c.index == control.index; });
        if (info == controls.end()) {
            throw RunError(option + ": the module declares no control " +
                           std::to_string(control.index));
        }
        // Stops here before any value is converted, since hostValue goes by the option's kind and
        // would build the wrong type for this control.
        if (info->kind != hostKind(control.kind)) {
            throw RunError(option + ": the module's control " + std::to_string(control.index) +
                           " (" + info->displayName() + ") is a " +
                           refhost::controlKindName(info->kind) + ", not a " +
                           refhost::controlKindName(hostKind(control.kind)));
        }
        const auto& keys = setting.track.keys;
        // A constant track needs only its value, so the key's frame and hold flag are dropped.
        // front() requires at least one key in the track.
        if (setting.track.isConstant()) {
            animation.setConstant(control.index, hostValue(keys.front(), control.kind));
            continue;
        }
        std::vector<refhost::Keyframe> hostKeys;
        for (const auto& key : keys) {
            hostKeys.push_back(
                {key.frame, hostValue(key, control.kind),
                 key.hold ? refhost::Interpolation::Hold : refhost::Interpolation::Linear});
        }
        // Only controls with a setting get a track; for the others, nothing is added to the
        // animation.
        animation.set(control.index, refhost::ControlTrack(std::move(hostKeys)));
    }
    return animation;
}

std::string describeValue(const refhost::ControlValue& value, refhost::ControlKind kind) {
    if (const auto* point = std::get_if<refhost::Point2>(&value)) {
        return number(point->x) + "%, " + number(point->y) + "% of the layer";
    }
    if (const auto* on = std::get_if<bool>(&value)) return *on ? "on" : "off";
    // Only a double can be left at this point. If the variant gained another type, std::get would
    // throw, so a new type needs a branch above. The kind merely picks the unit: 90 reads "90 deg"
    // for an angle and "90 %" otherwise.
    const double scalar = std::get<double>(value);
    return number(scalar) + (kind == refhost::ControlKind::Angle ? " deg" : " %");
}

std::string describeRange(const std::optional<refhost::Range>& range) {
    // A control without a range still fills its column in the table, with a dash.
    if (!range) return "-";
    return number(range->min) + " to " + number(range->max) + " %";
}

int reportError(const std::exception& error) {
    std::cerr << "quiltra: " << error.what() << "\n";
    return ExitFailure;
}

// Runs one command with the module loaded, then closes the host explicitly on
// every path: only an explicit close can report a global tear-down that fails
// or leaves something behind. That is reported on a line of its own, naming
// the module, and makes the command exit 1 unless it failed already; what the
// command wrote stays.
template <typename Command>
int withModule(const ModuleArgs& module, Command&& command) {
    // Location and host are declared outside the try block because the closing step below needs
    // both, also after the command has thrown.
    refhost::ModuleLocation location;
    std::optional<refhost::Host> host;
    int code = ExitFailure;
    try {
        location = locateModule(module);
        host.emplace(openModule(location, module));
        // The command gets const access only, so it cannot close the host itself.
        code = command(std::as_const(*host), std::as_const(location));
    } catch (const std::exception& error) {
        code = reportError(error);
    }
    // Without a host, finding or opening the module failed; that has been reported, and there is
    // nothing to close.
    if (!host) return code;
    try {
        host->close();
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << location.path.string() << ": " << error.what() << "\n";
        // Only a success is turned into a failure. Any other code the command returned says more
        // and is kept.
        if (code == ExitSuccess) code = ExitFailure;
    }
    return code;
}

}  // namespace

int runRender(const RenderSettings& settings) {
    // Declared before the source, so it is destroyed after it: the warn callback refers to the
    // display and stays usable for as long as the source exists.
    ProgressDisplay display(std::cerr, ProgressDisplay::modeForStderr(settings.quiet));
    const media::Warn warn = [&display](const std::string& text) {
        display.message("quiltra: warning: " + text);
    };
    // The input is opened before the module: a bad input or range costs no module load.
    std::unique_ptr<media::FrameSource> source;
    FrameChoice choice;
    try {
        source =
            media::openSource({settings.input, settings.inputFormat, settings.maxPixels}, warn);
        choice = chooseFrames(settings, source->info());
        // When the frames run until the source ends, their number is not known yet, so the largest
        // 64-bit value stands for it in this check.
        media::checkOutputTakes(settings.output, choice.frames.untilSourceEnds
                                                     ? std::numeric_limits<std::int64_t>::max()
                                                     : choice.frames.range.count());
    } catch (const UsageError& error) {
        std::cerr << "quiltra: " << error.what() << "\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        return reportError(error);
    }
    const media::SourceInfo& info = source->info();

    return withModule(settings.module, [&](const refhost::Host& host, const auto&) {
        const refhost::Animation animation = buildAnimation(host, settings.controls);
        for (const auto& notice : host.check(animation)) {
            // A frame is named only for an animated control, where it tells which part of the
            // track is meant. A message could read "--tile-width value 150 at frame 12 is out of
            // range; clamped to 100". The track is tested for existence before it is asked whether
            // it is animated.
            std::string when =
                animation.track(notice.index) && animation.track(notice.index)->animated()
                    ? " at frame " + number(notice.frame)
                    : "";
            display.message("quiltra: warning: " + optionName(notice.index) + " value " +
                            number(notice.given) + when + " is out of range; clamped to " +
                            number(notice.clampedTo));
        }
        // Quiet drops this line but not the warnings above, which are printed in every mode.
        if (!info.still && display.mode() != ProgressMode::Quiet) {
            display.message("quiltra: " + info.description);
        }
        // Opened only now, so a control that buildAnimation rejects ends the run before the output
        // is touched.
        const auto sink = media::openSink(settings.output);
        unsigned jobs = settings.jobs;
        // No more jobs than frames: 3 frames with 8 jobs give 3, 100 frames give 8, and a count of
        // 0 still gives 1. std::clamp needs its bounds in order, so settings.jobs must be at least
        // 1 here. With an unknown number of frames the setting stays as it is.
        if (!choice.frames.untilSourceEnds) {
            jobs = static_cast<unsigned>(
                std::clamp<std::int64_t>(choice.frames.range.count(), 1, jobs));
        }
        const PipelineRender render{
            .host = host,
            .animation = animation,
            .fps = choice.fps,
            .shutterAngle = settings.shutterAngle,
            .quality = settings.quality == Quality::Draft ? refhost::Quality::Draft
                                                          : refhost::Quality::High,
            .jobs = jobs,
        };
        // The result becomes the exit code through withModule. The sink is destroyed when this
        // lambda returns, before the host is closed; the source lasts until runRender ends.
        return runPipeline(*source, *sink, choice.frames, render, display);
    });
}

int printInfo(const ModuleArgs& module) {
    return withModule(module, [](const refhost::Host& host, const auto& location) {
        const refhost::Registration& reg = host.registration();
        const refhost::Version version = host.version();
        std::cout << "Effect:      " << reg.displayName << "\n"
                  << "Match name:  " << reg.matchName << "\n"
                  << "Category:    " << reg.category << "\n"
                  << "Version:     " << version.major << "." << version.minor << " (version word "
                  << version.word << ")\n"
                  << "Entry point: " << reg.entryPointName << "\n"
                  << "Module file: " << location.path.string() << "\n\n";

        std::cout << "About:\n";
        std::istringstream about(host.about());
        // Split into lines so that each can be indented by two spaces; blank lines stay empty,
        // without trailing spaces.
        for (std::string line; std::getline(about, line);) {
            std::cout << (line.empty() ? "" : "  ") << line << "\n";
        }

        std::cout << "\nControls:\n";
        // A width applies to the next item only, so each column repeats it, and the rows below
        // must use the same widths as this heading. std::left stays in force for them. A text
        // longer than its column is not cut but pushes the rest to the right.
        std::cout << std::left << "  " << std::setw(3) << "#" << std::setw(26) << "option"
                  << std::setw(24) << "name" << std::setw(10) << "kind" << std::setw(26)
                  << "default" << std::setw(20) << "valid range"
                  << "slider range\n";
        for (const auto& control : host.controls()) {
            std::cout << "  " << std::setw(3) << control.index << std::setw(26)
                      << optionName(control.index) << std::setw(24) << control.displayName()
                      << std::setw(10) << refhost::controlKindName(control.kind) << std::setw(26)
                      << describeValue(control.defaultValue, control.kind) << std::setw(20)
                      << describeRange(control.validRange) << describeRange(control.sliderRange)
                      << "\n";
        }
        return ExitSuccess;
    });
}

int printAbout(const ModuleArgs& module) {
    return withModule(module, [](const refhost::Host& host, const auto&) {
        // Printed as the module gives it, without the indentation printInfo adds.
        std::cout << host.about() << "\n";
        return ExitSuccess;
    });
}

}  // namespace cli
