// The host: loading and registration, global set-up and tear-down, frame set-up and render.
#include "refhost/host.h"

#include <dlfcn.h>

#include <string_view>

#include "host_state.h"

namespace refhost {
namespace {

using detail::CommandContext;
using detail::CommandKind;

// The host's text markup separates lines with "#{cr}".
std::string withLineBreaks(std::string_view text) {
    // Example: for "a#{cr}b" the marker is found at 1, so "a" and a newline are appended and six
    // characters are dropped, which leaves "b" for the append after the loop. Text without a
    // marker skips the loop and is copied whole; a marker at the very end leaves a trailing
    // newline.
    constexpr std::string_view LineMarker = "#{cr}";
    std::string lines;
    for (std::size_t at; (at = text.find(LineMarker)) != std::string_view::npos;) {
        lines.append(text.substr(0, at));
        lines += '\n';
        text.remove_prefix(at + LineMarker.size());
    }
    lines.append(text);
    return lines;
}

// Called back by the module while Host::open runs its data entry function; hostContext is the Impl
// that open passed along. The results stay in that Impl, and open reads them once the entry
// function has returned.
ErrorCode registerEffect(void* hostContext, const char* nameKey, const char* matchName,
                         const char* categoryKey, const char* entryPointName, std::int32_t kind,
                         std::int32_t, std::int32_t, std::int32_t extraInfo) {
    return detail::guarded([&]() -> ErrorCode {
        auto* host = static_cast<Host::Impl*>(hostContext);
        if (host == nullptr) return HostErrorInvalidArgument;
        if (nameKey == nullptr || matchName == nullptr || categoryKey == nullptr ||
            entryPointName == nullptr) {
            // Kept as well as the code returned, because the module may ignore that code and still
            // report success; open looks at this text separately. A refused call returns before it
            // is counted.
            host->registrationError = "the module registered an effect with a missing text";
            return HostErrorInvalidArgument;
        }
        // The host loads one effect per module; later ones are counted only.
        if (host->registrations++ == 0) {
            Registration& r = host->registration;
            r.nameKey = nameKey;
            // Needs the locale already filled, so open reads the locale file before it calls the
            // module.
            r.displayName = detail::localise(host->locale, r.nameKey);
            r.matchName = matchName;
            r.categoryKey = categoryKey;
            r.category = detail::localise(host->locale, r.categoryKey);
            r.entryPointName = entryPointName;
            r.kind = kind;
            r.extraInfo = extraInfo;
        }
        return NoError;
    });
}

}  // namespace

using detail::checkCommand;
using detail::layerParam;
using detail::makeInput;
using detail::messageOf;
using detail::paramAt;
using detail::runCommand;

// A destructor must not throw, so a problem found during tear-down is dropped here; only close()
// reports it.
Host::Impl::~Impl() { shutDown(false); }

// Safe to call twice: globalSetUp and library are both reset as they are dealt with, so a second
// call finds nothing to do. With report set, the first problem met is thrown at the very end.
void Host::Impl::shutDown(bool report) {
    std::string problem;
    if (globalSetUp) {
        // Reset before the command runs, so that a tear-down that fails is not tried again by the
        // destructor.
        globalSetUp = false;
        CommandContext c(*this, CommandKind::Global);
        HostInput in = makeInput(c, globalData);
        HostOutput out{};
        out.globalData = globalData;
        const ErrorCode code =
            runCommand(*this, c, CommandGlobalSetdown, in, out, nullptr, nullptr);
        globalData = nullptr;
        // The error is held back rather than let through, since the library must still be closed
        // below.
        try {
            checkCommand(c, CommandGlobalSetdown, code, out, true);
        } catch (const Error& e) {
            problem = e.what();
        }
        // What is still held counts as a leak only after a tear-down that succeeded; otherwise its
        // own error is the one worth reporting.
        std::lock_guard lock(mutex);
        if (problem.empty() && (!handles.empty() || !tables.empty())) {
            problem = "the module left " + std::to_string(handles.size()) + " handle(s) and " +
                      std::to_string(tables.size()) + " string table(s) after global tear-down";
        }
    }
    if (library != nullptr) {
        // Comes after the tear-down command, which runs code inside the library. From here on the
        // entry pointer must not be called.
        dlclose(library);
        library = nullptr;
    }
    if (report && !problem.empty()) throw Error(problem);
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

// The Impl is moved out first, so this Host counts as closed even when shutDown throws, and a
// second close does nothing. The local pointer then destroys the Impl, whose own shutDown finds
// the work done.
void Host::close() {
    if (impl_) {
        std::unique_ptr<Impl> impl = std::move(impl_);
        impl->shutDown(true);
    }
}

Host Host::open(const std::filesystem::path& modulePath,
                const std::optional<std::filesystem::path>& localeFile) {
    auto impl = std::make_unique<Impl>();
    if (localeFile) impl->locale = detail::readLocaleFile(*localeFile);

    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a command;
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later. Any
    // throw after this point closes the library through the destructor of impl.
    impl->library = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl->library == nullptr) {
        const char* why = dlerror();
        throw Error("cannot load " + modulePath.string() + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<PluginDataEntryFn>(dlsym(impl->library, PluginDataEntrySymbol));
    if (entry == nullptr) {
        throw Error(modulePath.string() + " has no " + PluginDataEntrySymbol);
    }
    // Three things can go wrong and each is checked: the entry function fails, it succeeds
    // although a registration was refused, or it registers nothing at all.
    if (const ErrorCode code = entry(impl.get(), &registerEffect); code != NoError) {
        throw Error("the module's registration failed: " + describeErrorCode(code));
    }
    if (!impl->registrationError.empty()) throw Error(impl->registrationError);
    if (impl->registrations == 0) throw Error(modulePath.string() + " registered no effect");
    // The second lookup has to wait for the registration, which is what names this entry point.
    impl->entry = reinterpret_cast<FilterMainFn>(
        dlsym(impl->library, impl->registration.entryPointName.c_str()));
    if (impl->entry == nullptr) {
        throw Error(modulePath.string() + " has no entry point " +
                    impl->registration.entryPointName);
    }

    {
        CommandContext c(*impl, CommandKind::Global);
        HostInput in = makeInput(c, nullptr);
        HostOutput out{};
        const ErrorCode code = runCommand(*impl, c, CommandGlobalSetup, in, out, nullptr, nullptr);
        // Whatever it kept is torn down again by the destructor if a later
        // step fails.
        impl->globalSetUp = code == NoError;
        // Taken before checkCommand can throw, so that the tear-down hands the module its own data
        // back.
        impl->globalData = out.globalData;
        checkCommand(c, CommandGlobalSetup, code, out, true);
        // The packed number has one part from bit 19 up and another in the four bits from 15.
        // Example: 1146880 gives 2 for the first, and 35 & 0xF = 3 for the second.
        impl->version = Version{out.version, out.version >> 19, (out.version >> 15) & 0xF};
    }
    {
        CommandContext c(*impl, CommandKind::Global);
        HostInput in = makeInput(c, impl->globalData);
        HostOutput out{};
        out.globalData = impl->globalData;
        const ErrorCode code = runCommand(*impl, c, CommandAbout, in, out, nullptr, nullptr);
        checkCommand(c, CommandAbout, code, out, false);
        impl->about = withLineBreaks(messageOf(out));
    }
    {
        CommandContext c(*impl, CommandKind::ParamsSetup);
        HostInput in = makeInput(c, impl->globalData);
        HostOutput out{};
        out.globalData = impl->globalData;
        const ErrorCode code = runCommand(*impl, c, CommandParamsSetup, in, out, nullptr, nullptr);
        checkCommand(c, CommandParamsSetup, code, out, false);
        // The module's count includes the input layer, which is not among the controls: 12
        // controls must be reported as 13. FrameCommands sizes its parameter list by the same
        // rule.
        if (out.numParams != static_cast<std::int32_t>(impl->controls.size()) + 1) {
            throw Error("the module reported " + std::to_string(out.numParams) +
                        " parameters but declared " + std::to_string(impl->controls.size()) +
                        " controls and the layer");
        }
    }
    return Host(std::move(impl));
}

// Every access to the Impl from a const method passes through here first, so use after close() or
// after a move gives an Error instead of a null dereference.
const Host::Impl& Host::loaded() const {
    if (!impl_) throw Error("the module is closed");
    return *impl_;
}

const Registration& Host::registration() const { return loaded().registration; }
Version Host::version() const { return loaded().version; }
std::string Host::about() const { return loaded().about; }
const std::vector<ControlInfo>& Host::controls() const { return loaded().controls; }

const ControlInfo& Host::control(std::int32_t index) const {
    const auto& controls = loaded().controls;
    // Controls are numbered from 1, because 0 is the layer in the parameter list; control 1 is
    // therefore controls[0].
    if (index < 1 || index > static_cast<std::int32_t>(controls.size())) {
        throw Error("the module has no control " + std::to_string(index));
    }
    return controls[static_cast<std::size_t>(index - 1)];
}

std::vector<ClampNotice> Host::check(const Animation& animation) const {
    return checkAnimation(loaded().controls, animation);
}

namespace {

// One frame's commands: the parameters at the frame's own time, the records
// the module reads and writes, and the frame set-up that sizes the output.
struct FrameCommands {
    FrameCommands(Host::Impl& host, const RenderRequest& request) : c(host, CommandKind::Frame) {
        const FrameTime t = frameTime(request.frame, request.fps);
        // Only the address is kept, so the request must outlive this object.
        c.request = &request;
        c.client = request.client;
        c.rowOrder = request.rowOrder;
        c.quality = request.quality;

        const auto count = host.controls.size();
        // Sized in one go: params below holds pointers into this vector, and growing it afterwards
        // would leave them dangling.
        values.resize(count + 1);
        values[0] = detail::layerParam(request.layer);
        for (std::size_t i = 1; i <= count; ++i) {
            values[i] = detail::paramAt(host, request, static_cast<std::int32_t>(i),
                                        static_cast<double>(request.frame));
        }
        for (auto& value : values) params.push_back(&value);

        in = detail::makeInput(c, host.globalData);
        in.currentTime = t.currentTime;
        in.timeStep = t.timeStep;
        in.timeScale = t.timeScale;
        in.shutterAngle = shutterAngleFixed(request.shutterAngleDegrees);

        out.globalData = host.globalData;
        // Preset to the layer's size, which is the output size for a module that leaves these
        // fields alone.
        out.outWidth = request.layer.width();
        out.outHeight = request.layer.height();
        // No output exists yet, as its size is what this command settles; the module gets an empty
        // image.
        ImageWorld none{};
        const ErrorCode code =
            detail::runCommand(host, c, CommandFrameSetup, in, out, params.data(), &none);
        detail::checkCommand(c, CommandFrameSetup, code, out, false);
        // Checked before render allocates or accepts an image of this size.
        if (out.outWidth < 1 || out.outHeight < 1 || out.outWidth > detail::MaxImageSide ||
            out.outHeight > detail::MaxImageSide) {
            throw Error("the module asked for an output of " + std::to_string(out.outWidth) +
                        " x " + std::to_string(out.outHeight) + " pixels");
        }
    }

    CommandContext c;
    std::vector<EffectParam> values;
    std::vector<EffectParam*> params;
    HostInput in{};
    HostOutput out{};
};

}  // namespace

FrameLayout Host::setUpFrame(const RenderRequest& request) const {
    // Called for its check alone, before impl_ is dereferenced below.
    loaded();
    if (request.layer.empty()) throw Error("the input layer has no pixels");
    check(request.animation);
    // Constructing this runs the whole frame set-up; no render command follows, so the layout is
    // simply read from its output record.
    const FrameCommands frame(*impl_, request);
    return {frame.out.outWidth, frame.out.outHeight, frame.out.outOriginX, frame.out.outOriginY};
}

// Frame set-up runs in the constructor of FrameCommands, and the render command then receives the
// same parameters and records. In between, the output memory is chosen: the caller's image first,
// then a reusable one of the same size and row order, then a new one.
RenderResult Host::render(const RenderRequest& request) const {
    loaded();
    Impl& host = *impl_;
    if (request.layer.empty()) throw Error("the input layer has no pixels");
    check(request.animation);
    FrameCommands frame(host, request);

    RenderResult result;
    ImageWorld output{};
    // Memory that holds an earlier frame's pixels, or anything: cleared with
    // the module's own clear of its output, as the tiles that cover it are
    // drawn, instead of once more before the module even starts.
    bool holdsOld = true;
    if (const CallerImage* into = request.into) {
        // Can only be checked now, since the size needed comes from the frame set-up. With a
        // caller's image, result.image stays empty.
        const std::string problem =
            callerImageProblem(*into, frame.out.outWidth, frame.out.outHeight);
        if (!problem.empty()) throw Error(problem);
        output = into->world();
    } else if (Image* earlier = request.reuse; earlier && earlier->width() == frame.out.outWidth &&
                                               earlier->height() == frame.out.outHeight &&
                                               earlier->rowOrder() == request.rowOrder) {
        // The earlier image gives up its pixels here, so if the render fails they are lost with
        // the result.
        result.image = std::move(*earlier);
        output = result.image.world();
    } else if (request.recordOutput) {
        // Cleared band by band with the module's clear, as a reused one is.
        result.image = Image::uncleared(frame.out.outWidth, frame.out.outHeight, request.rowOrder);
        output = result.image.world();
    } else {
        result.image = Image(frame.out.outWidth, frame.out.outHeight, request.rowOrder);
        output = result.image.world();
        holdsOld = false;
    }
    // Old pixels are cleared here when the output is not recorded. When it is, clearOutput passes
    // on that they still need clearing; a new image needs neither.
    if (holdsOld && !request.recordOutput) {
        fillImage(output);
    } else {
        frame.c.clearOutput = holdsOld;
    }
    // Read before the render command, which is given the same record and could change it.
    result.originX = frame.out.outOriginX;
    result.originY = frame.out.outOriginY;
    // The record still holds what frame set-up left; flags and message are reset so that the check
    // below sees only what the render reports.
    frame.out.outFlags = 0;
    frame.out.message[0] = '\0';
    const ErrorCode code =
        runCommand(host, frame.c, CommandRender, frame.in, frame.out, frame.params.data(), &output);
    checkCommand(frame.c, CommandRender, code, frame.out, false);
    result.stats = frame.c.stats;
    return result;
}

}  // namespace refhost
