#include "render_job.h"

#include <refhost/refhost.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "errors.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "interrupt.h"
#include "progress_display.h"

namespace cli {
namespace {

refhost::ModuleLocation locateModule(const ModuleArgs& module) {
    std::optional<std::filesystem::path> named;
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

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string optionName(std::int32_t index) {
    for (const auto& control : ControlNames) {
        if (control.index == index) return "--" + std::string(control.name);
    }
    return "control " + std::to_string(index);
}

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
        const auto info = std::find_if(controls.begin(), controls.end(),
                                       [&](const auto& c) { return c.index == control.index; });
        if (info == controls.end()) {
            throw RunError(option + ": the module declares no control " +
                           std::to_string(control.index));
        }
        if (info->kind != hostKind(control.kind)) {
            throw RunError(option + ": the module's control " + std::to_string(control.index) +
                           " (" + info->displayName() + ") is a " +
                           refhost::controlKindName(info->kind) + ", not a " +
                           refhost::controlKindName(hostKind(control.kind)));
        }
        const auto& keys = setting.track.keys;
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
        animation.set(control.index, refhost::ControlTrack(std::move(hostKeys)));
    }
    return animation;
}

refhost::Image toHostImage(const ArgbPixels& pixels) {
    refhost::Image image(pixels.width, pixels.height);
    const std::size_t rowSize = static_cast<std::size_t>(pixels.width) * 4;
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(image.row(y), pixels.argb.data() + rowSize * static_cast<std::size_t>(y),
                    rowSize);
    }
    return image;
}

// One render at a time per object: feeds the module's progress reports to
// the display and answers its abort checks.
class FrameClient : public refhost::ProgressClient {
  public:
    FrameClient(ProgressDisplay& display, std::int64_t frame, const std::atomic<bool>& stop)
        : display_(display), frame_(frame), stop_(stop) {}
    void progress(std::int32_t done, std::int32_t total) override {
        display_.frameProgress(frame_, done, total);
    }
    bool shouldAbort() override { return stop_.load() || interruptRequested(); }

  private:
    ProgressDisplay& display_;
    std::int64_t frame_;
    const std::atomic<bool>& stop_;
};

class RenderRun {
  public:
    RenderRun(const RenderSettings& settings, const refhost::Host& host,
              const refhost::Animation& animation, ProgressDisplay& display)
        : settings_(settings),
          host_(host),
          animation_(animation),
          display_(display),
          input_(settings.input),
          output_(settings.output) {}

    int run() {
        std::jthread watcher([this] { watchInterrupts(); });
        // Declared after the watcher, so it is released before being joined.
        const struct Release {
            ~Release() { releaseInterruptWaiter(); }
        } release;

        if (!input_.hasFrameField()) {
            sharedLayer_ = loadLayer(settings_.frames.first);
        }
        nextFrame_ = settings_.frames.first;
        display_.start(settings_.frames.count());
        std::vector<std::jthread> workers;
        for (unsigned i = 1; i < settings_.jobs; ++i) workers.emplace_back([this] { work(); });
        work();
        workers.clear();  // joins
        display_.finish();

        if (!firstError_.empty()) {
            std::cerr << "quiltra: " << firstError_ << "\n";
            return ExitFailure;
        }
        if (interruptRequested()) {
            std::cerr << "quiltra: interrupted; " << framesWritten_.load() << " of "
                      << settings_.frames.count() << " frames written\n";
            return ExitInterrupted;
        }
        return ExitSuccess;
    }

  private:
    // The first interrupt stops the frames at their next abort check; a
    // second one exits at once, for a module or a write that is slow to
    // notice. Its frames in flight are dropped with their temporary files.
    void watchInterrupts() {
        for (;;) {
            const int interrupts = waitForInterrupt();
            if (interrupts == 0) return;
            if (interrupts == 1) {
                if (display_.mode() != ProgressMode::Quiet) {
                    display_.message("quiltra: stopping; interrupt again to stop at once");
                }
                continue;
            }
            // Nothing may be left under a hidden name either; a write stuck
            // in creating its file gets a second before its temporary is left.
            temporaryFiles().abandon(std::chrono::seconds(1));
            display_.finish();
            std::cerr << "quiltra: interrupted again; stopped at once with "
                      << framesWritten_.load() << " of " << settings_.frames.count()
                      << " frames written\n";
            std::_Exit(ExitInterrupted);
        }
    }

    refhost::Image loadLayer(std::int64_t frame) {
        ReadImage read = readImage(input_.expand(frame), settings_.maxPixels);
        if (!read.conversion.empty() && !warnedConversion_.exchange(true)) {
            display_.message("quiltra: warning: " + input_.expand(frame) + ": " + read.conversion +
                             " converted to 8 bits per channel");
        }
        return toHostImage(read.pixels);
    }

    void work() {
        while (!stop_.load() && !interruptRequested()) {
            const std::int64_t frame = nextFrame_.fetch_add(1);
            if (frame > settings_.frames.last) return;
            try {
                renderFrame(frame);
            } catch (const refhost::Cancelled&) {
                // Stopped by an interrupt or by another frame's failure; reported by run().
            } catch (const std::exception& error) {
                fail("frame " + std::to_string(frame) + ": " + error.what());
            }
            display_.frameAbandoned(frame);
        }
    }

    void renderFrame(std::int64_t frame) {
        std::optional<refhost::Image> ownLayer;
        if (!sharedLayer_) ownLayer = loadLayer(frame);
        const refhost::Image& layer = sharedLayer_ ? *sharedLayer_ : *ownLayer;

        display_.frameStarted(frame);
        FrameClient client(display_, frame, stop_);
        const refhost::RenderRequest request{
            .layer = layer,
            .frame = frame,
            .fps = refhost::Rational::make(settings_.fps.num, settings_.fps.den),
            .shutterAngleDegrees = settings_.shutterAngle,
            .quality = settings_.quality == Quality::Draft ? refhost::Quality::Draft
                                                           : refhost::Quality::High,
            .animation = animation_,
            .client = &client,
        };
        const refhost::RenderResult result = host_.render(request);
        // A frame finished after Ctrl-C is dropped: the user asked to stop.
        if (interruptRequested() || stop_.load()) return;

        const std::string file = output_.expand(frame);
        const refhost::Image& image = result.image;
        writeImage(file,
                   ArgbView{image.height() > 0 ? image.row(0) : nullptr, image.width(),
                            image.height(), image.rowBytes()},
                   LayerPlacement{result.originX, result.originY, layer.width(), layer.height()});
        ++framesWritten_;
        display_.frameFinished(frame, file);
    }

    void fail(const std::string& message) {
        std::lock_guard lock(errorMutex_);
        if (firstError_.empty()) firstError_ = message;
        stop_.store(true);
    }

    const RenderSettings& settings_;
    const refhost::Host& host_;
    const refhost::Animation& animation_;
    ProgressDisplay& display_;
    FramePattern input_;
    FramePattern output_;
    std::optional<refhost::Image> sharedLayer_;
    std::atomic<std::int64_t> nextFrame_{0};
    std::atomic<std::int64_t> framesWritten_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> warnedConversion_{false};
    std::mutex errorMutex_;
    std::string firstError_;
};

std::string describeValue(const refhost::ControlValue& value, refhost::ControlKind kind) {
    if (const auto* point = std::get_if<refhost::Point2>(&value)) {
        return number(point->x) + "%, " + number(point->y) + "% of the layer";
    }
    if (const auto* on = std::get_if<bool>(&value)) return *on ? "on" : "off";
    const double scalar = std::get<double>(value);
    return number(scalar) + (kind == refhost::ControlKind::Angle ? " deg" : " %");
}

std::string describeRange(const std::optional<refhost::Range>& range) {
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
    refhost::ModuleLocation location;
    std::optional<refhost::Host> host;
    int code = ExitFailure;
    try {
        location = locateModule(module);
        host.emplace(openModule(location, module));
        code = command(std::as_const(*host), std::as_const(location));
    } catch (const std::exception& error) {
        code = reportError(error);
    }
    if (!host) return code;
    try {
        host->close();
    } catch (const std::exception& error) {
        std::cerr << "quiltra: " << location.path.string() << ": " << error.what() << "\n";
        if (code == ExitSuccess) code = ExitFailure;
    }
    return code;
}

}  // namespace

int runRender(const RenderSettings& settings) {
    return withModule(settings.module, [&](const refhost::Host& host, const auto&) {
        const refhost::Animation animation = buildAnimation(host, settings.controls);
        ProgressDisplay display(std::cerr, ProgressDisplay::modeForStderr(settings.quiet));
        for (const auto& notice : host.check(animation)) {
            std::string when =
                animation.track(notice.index) && animation.track(notice.index)->animated()
                    ? " at frame " + number(notice.frame)
                    : "";
            display.message("quiltra: warning: " + optionName(notice.index) + " value " +
                            number(notice.given) + when + " is out of range; clamped to " +
                            number(notice.clampedTo));
        }
        RenderRun run(settings, host, animation, display);
        return run.run();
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
        for (std::string line; std::getline(about, line);) {
            std::cout << (line.empty() ? "" : "  ") << line << "\n";
        }

        std::cout << "\nControls:\n";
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
        std::cout << host.about() << "\n";
        return ExitSuccess;
    });
}

}  // namespace cli
