// The host: module loading, the callback tables, per-command state and
// resource accounting, and the frame set-up / render sequence.
#include "refhost/host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "refhost/services.h"

namespace refhost {
namespace {

constexpr double FixedToDouble = 1.0 / 65536.0;
constexpr std::int32_t MaxImageSide = 1 << 16;
constexpr std::int32_t MaxStringEntries = 1 << 16;
constexpr std::int32_t MaxMatrices = 1 << 12;

std::int32_t toFixed(double v) {
    const double scaled = std::round(v * 65536.0);
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

std::string fixedText(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// Key "=" default: the localised text of the key, else the default.
std::string localise(const std::unordered_map<std::string, std::string>& locale,
                     const std::string& keyed) {
    const auto eq = keyed.find('=');
    const std::string key = keyed.substr(0, eq);
    if (const auto it = locale.find(key); it != locale.end()) return it->second;
    return eq == std::string::npos ? keyed : keyed.substr(eq + 1);
}

std::unordered_map<std::string, std::string> readLocaleFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw Error("cannot read the locale file " + path.string());
    std::unordered_map<std::string, std::string> texts;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw Error(path.string() + ":" + std::to_string(number) + ": expected key=text");
        }
        texts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return texts;
}

struct LoadedStringTable {
    std::vector<std::string> texts;
};

// A handle is the address of `block`; the block itself is zeroed storage.
struct HandleBlock {
    void* block = nullptr;
    std::unique_ptr<std::max_align_t[]> storage;
};

enum class CommandKind { Global, ParamsSetup, Frame };

}  // namespace

struct Host::Impl {
    void* library = nullptr;
    FilterMainFn entry = nullptr;
    Registration registration;
    std::int32_t registrations = 0;
    std::string registrationError;
    std::unordered_map<std::string, std::string> locale;

    bool globalSetUp = false;
    Handle globalData = nullptr;
    Version version;
    std::string about;
    std::vector<ControlInfo> controls;
    std::vector<EffectParam> prototypes;  // by control index - 1

    std::mutex mutex;  // guards handles and tables
    std::map<void*, std::unique_ptr<HandleBlock>> handles;
    std::map<void*, std::unique_ptr<LoadedStringTable>> tables;

    ~Impl();
    void shutDown(bool report);
};

namespace {

// The state of one command: the effect record the module sees, everything
// the module acquired during it, and what the render's client wants.
struct CommandContext {
    CommandContext(Host::Impl& h, CommandKind k) : host(h), kind(k) {
        record.hostContext = this;
        record.interruptHook = &interruptHook;
        record.transformHook = &transformHook;
    }

    static ErrorCode interruptHook(EffectRef ref, std::int32_t, std::int32_t);
    static ErrorCode transformHook(EffectRef ref, std::int32_t, std::int32_t);

    ErrorCode abortRequested() {
        if (cancelled) return HostErrorCancelled;
        if (client != nullptr && client->shouldAbort()) {
            cancelled = true;
            return HostErrorCancelled;
        }
        return NoError;
    }

    Host::Impl& host;
    CommandKind kind;
    EffectRecord record{};

    const RenderRequest* request = nullptr;
    ProgressClient* client = nullptr;
    RowOrder rowOrder = RowOrder::TopDown;
    Quality quality = Quality::High;
    bool cancelled = false;
    RenderStats stats;

    std::map<void*, std::unique_ptr<Image>> images;
    // Reused by every transform of the command: its tiles allocate nothing
    // after the first. Never shared with another command.
    TransformScratch transformScratch;
    std::multiset<const EffectParam*> checkedOut;
    std::int32_t handleDelta = 0;
    std::int32_t tableDelta = 0;
    std::vector<std::string> faults;  // misuse seen during the command
};

thread_local CommandContext* tCurrent = nullptr;

class CurrentCommand {
  public:
    explicit CurrentCommand(CommandContext& c) : previous_(tCurrent) { tCurrent = &c; }
    ~CurrentCommand() { tCurrent = previous_; }
    CurrentCommand(const CurrentCommand&) = delete;
    CurrentCommand& operator=(const CurrentCommand&) = delete;

  private:
    CommandContext* previous_;
};

CommandContext* contextOf(EffectRef ref) {
    if (ref == nullptr || ref->hostContext == nullptr) return nullptr;
    return static_cast<CommandContext*>(ref->hostContext);
}

ErrorCode CommandContext::interruptHook(EffectRef ref, std::int32_t, std::int32_t) {
    CommandContext* c = contextOf(ref);
    if (c == nullptr) return HostErrorInvalidArgument;
    ++c->stats.interruptHookCalls;
    return c->abortRequested();
}

ErrorCode CommandContext::transformHook(EffectRef ref, std::int32_t, std::int32_t) {
    CommandContext* c = contextOf(ref);
    if (c == nullptr) return HostErrorInvalidArgument;
    ++c->stats.transformHookCalls;
    return c->abortRequested();
}

// Runs body, turning any exception into a code: nothing may unwind into
// the module.
template <class Body>
ErrorCode guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    } catch (...) {
        return HostErrorInternal;
    }
}

// ---------------------------------------------------------------------------
// Controls: declaration and check-out

ControlInfo describeParam(const EffectParam& p, std::int32_t index) {
    ControlInfo info;
    info.index = index;
    info.name = fixedText(p.name, ParamNameCapacity);
    switch (p.paramType) {
        case ParamPoint:
            info.kind = ControlKind::Point;
            info.defaultValue =
                Point2{p.u.point.xDefault * FixedToDouble, p.u.point.yDefault * FixedToDouble};
            break;
        case ParamFixedSlider: {
            const SliderValue& s = p.u.slider;
            info.kind = ControlKind::Slider;
            info.defaultValue = s.defaultValue * FixedToDouble;
            info.validRange = Range{s.validMin * FixedToDouble, s.validMax * FixedToDouble};
            info.sliderRange = Range{s.sliderMin * FixedToDouble, s.sliderMax * FixedToDouble};
            if (s.validMin > s.validMax) throw Error("slider " + info.name + " has an empty range");
            break;
        }
        case ParamAngle:
            info.kind = ControlKind::Angle;
            info.defaultValue = p.u.angle.defaultValue * FixedToDouble;
            break;
        case ParamCheckbox:
            info.kind = ControlKind::Checkbox;
            info.defaultValue = p.u.checkbox.defaultValue != 0;
            if (p.u.checkbox.label != nullptr) info.label = p.u.checkbox.label;
            break;
        default:
            throw Error("parameter " + std::to_string(index) + " has unknown type " +
                        std::to_string(p.paramType));
    }
    return info;
}

void storeValue(EffectParam& p, const ControlValue& v) {
    switch (p.paramType) {
        case ParamPoint: {
            const Point2 pt = std::get<Point2>(v);
            p.u.point.xValue = toFixed(pt.x);
            p.u.point.yValue = toFixed(pt.y);
            break;
        }
        case ParamFixedSlider:
            p.u.slider.value =
                std::clamp(toFixed(std::get<double>(v)), p.u.slider.validMin, p.u.slider.validMax);
            break;
        case ParamAngle:
            p.u.angle.value = toFixed(std::get<double>(v));
            break;
        case ParamCheckbox:
            p.u.checkbox.value = std::get<bool>(v) ? 1 : 0;
            break;
        default:
            break;
    }
}

// The control at a frame, as the module reads it.
EffectParam paramAt(const Host::Impl& host, const RenderRequest& r, std::int32_t index,
                    double frame) {
    EffectParam p = host.prototypes[static_cast<std::size_t>(index - 1)];
    const ControlInfo& info = host.controls[static_cast<std::size_t>(index - 1)];
    storeValue(p, evaluateControl(info, r.animation.track(index), frame, r.layer.width(),
                                  r.layer.height()));
    return p;
}

EffectParam layerParam(const Image& layer) {
    EffectParam p{};
    p.paramType = ParamLayer;
    p.u.layer = layer.readOnlyWorld();
    return p;
}

// ---------------------------------------------------------------------------
// HostCallbacks

ErrorCode cbCheckoutParam(EffectRef ref, std::int32_t index, std::int32_t time,
                          std::int32_t timeStep, std::int32_t timeScale, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        (void)timeStep;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || param == nullptr || c->request == nullptr) {
            return HostErrorInvalidArgument;
        }
        if (timeScale <= 0) return HostErrorInvalidArgument;
        const auto count = static_cast<std::int32_t>(c->host.controls.size());
        if (index < 0 || index > count) return HostErrorUnknownParam;
        const RenderRequest& r = *c->request;
        *param = index == 0 ? layerParam(r.layer)
                            : paramAt(c->host, r, index, frameAt(time, timeScale, r.fps));
        c->checkedOut.insert(param);
        ++c->stats.paramCheckouts;
        return NoError;
    });
}

ErrorCode cbCheckinParam(EffectRef ref, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        const auto it = c->checkedOut.find(param);
        if (it == c->checkedOut.end()) {
            c->faults.push_back("checked in a parameter that was not checked out");
            return HostErrorNotCheckedOut;
        }
        c->checkedOut.erase(it);
        return NoError;
    });
}

ErrorCode cbAddParam(EffectRef ref, std::int32_t index, EffectParam* param) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || param == nullptr || c->kind != CommandKind::ParamsSetup) {
            return HostErrorInvalidArgument;
        }
        auto& host = c->host;
        const auto next = static_cast<std::int32_t>(host.controls.size()) + 1;
        if (index != AppendParam && index != next) return HostErrorInvalidArgument;
        EffectParam copy = *param;
        copy.name[ParamNameCapacity - 1] = '\0';
        try {
            host.controls.push_back(describeParam(copy, next));
        } catch (const Error& e) {
            c->faults.push_back(e.what());
            return HostErrorInvalidArgument;
        }
        host.prototypes.push_back(copy);
        return NoError;
    });
}

ErrorCode cbAbortCheck(EffectRef ref) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.abortChecks;
        return c->abortRequested();
    });
}

ErrorCode cbReportProgress(EffectRef ref, std::int32_t done, std::int32_t total) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr) return HostErrorInvalidArgument;
        ++c->stats.progressReports;
        if (c->client != nullptr) c->client->progress(done, total);
        return c->abortRequested();
    });
}

ErrorCode cbCreateStringTable(StringTableRef* ref, std::int32_t flags) {
    return guarded([&]() -> ErrorCode {
        (void)flags;
        CommandContext* c = tCurrent;
        if (c == nullptr || ref == nullptr || *ref == nullptr) return HostErrorInvalidArgument;
        const auto* table = static_cast<const StringTable*>(*ref);
        const std::int32_t count = table->count;
        if (count < 1 || count > MaxStringEntries || table->entries == nullptr) {
            c->faults.push_back("string table with an invalid count");
            return HostErrorBadStringTable;
        }
        if (table->entries[count - 1].text != nullptr) {
            c->faults.push_back("string table without its closing entry");
            return HostErrorBadStringTable;
        }
        auto loaded = std::make_unique<LoadedStringTable>();
        for (std::int32_t i = 0; i + 1 < count; ++i) {
            const char* text = table->entries[i].text;
            if (text == nullptr) {
                c->faults.push_back("string table entry " + std::to_string(i) + " has no text");
                return HostErrorBadStringTable;
            }
            loaded->texts.push_back(localise(c->host.locale, text));
        }
        void* key = loaded.get();
        {
            std::lock_guard lock(c->host.mutex);
            c->host.tables.emplace(key, std::move(loaded));
        }
        *ref = key;
        ++c->tableDelta;
        return NoError;
    });
}

const char* cbGetString(StringTableRef ref, std::int32_t index, std::int32_t, std::int32_t) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return "";
    std::lock_guard lock(c->host.mutex);
    const auto it = c->host.tables.find(ref);
    if (it == c->host.tables.end()) return "";
    const auto& texts = it->second->texts;
    if (index < 0 || index >= static_cast<std::int32_t>(texts.size())) return "";
    return texts[static_cast<std::size_t>(index)].c_str();
}

ErrorCode cbReleaseStringTable(StringTableRef* ref) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = tCurrent;
        if (c == nullptr || ref == nullptr) return HostErrorInvalidArgument;
        std::lock_guard lock(c->host.mutex);
        const auto it = c->host.tables.find(*ref);
        if (it == c->host.tables.end()) {
            c->faults.push_back("released a string table the host did not make");
            return HostErrorNotOwned;
        }
        c->host.tables.erase(it);
        *ref = nullptr;
        --c->tableDelta;
        return NoError;
    });
}

// ---------------------------------------------------------------------------
// HostUtilities

ErrorCode uCopyImage(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                     const ImageRect* sourceRect, const ImageRect* destinationRect) {
    return guarded([&]() -> ErrorCode {
        if (contextOf(ref) == nullptr || source == nullptr || destination == nullptr) {
            return HostErrorInvalidArgument;
        }
        return copyImage(*source, *destination, sourceRect, destinationRect);
    });
}

ErrorCode uFillImage(EffectRef ref, const Pixel8* colour, const ImageRect* rect,
                     ImageWorld* image) {
    return guarded([&]() -> ErrorCode {
        if (contextOf(ref) == nullptr || image == nullptr) return HostErrorInvalidArgument;
        return fillImage(*image, colour, rect);
    });
}

ErrorCode uNewImage(EffectRef ref, std::int32_t width, std::int32_t height, std::uint32_t flags,
                    ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        (void)flags;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        if (width < 0 || height < 0 || width > MaxImageSide || height > MaxImageSide) {
            return HostErrorInvalidArgument;
        }
        auto image = std::make_unique<Image>(width, height, c->rowOrder);
        *world = image->world();
        world->hostPrivate = image.get();
        c->images.emplace(image.get(), std::move(image));
        ++c->stats.imagesMade;
        return NoError;
    });
}

ErrorCode uDisposeImage(EffectRef ref, ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        const auto it = c->images.find(world->hostPrivate);
        if (it == c->images.end()) {
            c->faults.push_back("disposed of an image the host did not make");
            return HostErrorNotOwned;
        }
        c->images.erase(it);
        *world = ImageWorld{};
        return NoError;
    });
}

ErrorCode uTransformImage(EffectRef ref, std::int32_t quality, std::uint32_t modeFlags,
                          std::int32_t field, const ImageWorld* source,
                          const CompositeMode* compositeMode, const MaskWorld* mask,
                          const Matrix3* matrices, std::int32_t matrixCount,
                          std::uint8_t sourceToDestination, const ImageRect* destinationRect,
                          ImageWorld* destination) {
    return guarded([&]() -> ErrorCode {
        (void)modeFlags;
        (void)field;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || source == nullptr || compositeMode == nullptr || matrices == nullptr ||
            destination == nullptr) {
            return HostErrorInvalidArgument;
        }
        if (matrixCount < 1 || matrixCount > MaxMatrices) return HostErrorInvalidArgument;
        if (mask != nullptr) return HostErrorUnsupported;
        ++c->stats.transformCalls;
        TransformOptions options;
        options.quality = quality == QualityDraft ? Quality::Draft : Quality::High;
        options.sourceToDestination = sourceToDestination != 0;
        options.scratch = &c->transformScratch;
        // Through entry 2 as it stands now: the module may have swapped it.
        options.rowHook = [ref](std::int32_t done, std::int32_t total) -> ErrorCode {
            const EffectHook hook = ref->transformHook;
            return hook != nullptr ? hook(ref, done, total) : NoError;
        };
        return transformImage(*source, std::span(matrices, static_cast<std::size_t>(matrixCount)),
                              *compositeMode, destinationRect, *destination, options);
    });
}

Handle uNewHandle(std::size_t size) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return nullptr;
    try {
        auto block = std::make_unique<HandleBlock>();
        const std::size_t units = std::max<std::size_t>(
            1, (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        block->storage = std::make_unique<std::max_align_t[]>(units);
        block->block = block->storage.get();
        Handle h = &block->block;
        std::lock_guard lock(c->host.mutex);
        c->host.handles.emplace(h, std::move(block));
        ++c->handleDelta;
        return h;
    } catch (...) {
        return nullptr;
    }
}

void uDisposeHandle(Handle handle) {
    CommandContext* c = tCurrent;
    if (c == nullptr) return;
    try {
        std::lock_guard lock(c->host.mutex);
        const auto it = c->host.handles.find(handle);
        if (it == c->host.handles.end()) {
            c->faults.push_back("disposed of a handle the host did not make");
            return;
        }
        c->host.handles.erase(it);
        --c->handleDelta;
    } catch (...) {
    }
}

double uPow(double x, double y) { return std::pow(x, y); }

constexpr HostUtilities Utilities{uCopyImage,      uFillImage, uNewImage,      uDisposeImage,
                                  uTransformImage, uNewHandle, uDisposeHandle, uPow,
                                  formatText,      copyText};

constexpr HostCallbacks Callbacks{cbCheckoutParam, cbCheckinParam,      cbAddParam,
                                  cbAbortCheck,    cbReportProgress,    cbCreateStringTable,
                                  cbGetString,     cbReleaseStringTable};

// ---------------------------------------------------------------------------
// Commands

HostInput makeInput(CommandContext& c, Handle globalData) {
    HostInput in{};
    in.callbacks = Callbacks;
    in.utilities = &Utilities;
    in.effectRef = &c.record;
    in.quality = c.quality == Quality::Draft ? QualityDraft : QualityHigh;
    in.globalData = globalData;
    return in;
}

std::string messageOf(const HostOutput& out) { return fixedText(out.message, MessageCapacity); }

// The host's text markup separates lines with "#{cr}".
std::string withLineBreaks(std::string_view text) {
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

const char* commandName(std::int32_t selector) {
    switch (selector) {
        case CommandAbout:
            return "about";
        case CommandGlobalSetup:
            return "global set-up";
        case CommandGlobalSetdown:
            return "global tear-down";
        case CommandParamsSetup:
            return "parameter set-up";
        case CommandFrameSetup:
            return "frame set-up";
        case CommandRender:
            return "render";
        default:
            return "command";
    }
}

// Calls the module with c as the thread's current command: the callbacks
// that get no effect reference (string tables, handles) find it so.
ErrorCode runCommand(Host::Impl& host, CommandContext& c, std::int32_t selector, HostInput& in,
                     HostOutput& out, EffectParam** params, ImageWorld* output) {
    const CurrentCommand current(c);
    return host.entry(selector, &in, &out, params, output);
}

// Turns the module's answer and everything that went wrong during the
// command into one Error (or Cancelled, when the client stopped a command
// that left nothing behind).
void checkCommand(CommandContext& c, std::int32_t selector, ErrorCode code, const HostOutput& out,
                  bool keepsGlobals) {
    const std::string what = commandName(selector);
    std::vector<std::string> problems;
    // A cancelled command's code is the stop the client asked for; what it
    // left behind is still a fault of the module.
    if (code != NoError && !c.cancelled) {
        problems.push_back((out.outFlags & OutFlagDisplayMessage) != 0 && out.message[0] != '\0'
                               ? messageOf(out)
                               : "the module's " + what + " failed: " + describeErrorCode(code));
    }
    for (const auto& f : c.faults) problems.push_back("the module " + f + " during " + what);
    if (!c.images.empty()) {
        problems.push_back("the module leaked " + std::to_string(c.images.size()) +
                           " image(s) in " + what);
    }
    if (!c.checkedOut.empty()) {
        problems.push_back("the module left " + std::to_string(c.checkedOut.size()) +
                           " parameter(s) checked out after " + what);
    }
    if (!keepsGlobals && c.handleDelta != 0) {
        problems.push_back("the module leaked " + std::to_string(c.handleDelta) + " handle(s) in " +
                           what);
    }
    if (!keepsGlobals && c.tableDelta != 0) {
        problems.push_back("the module leaked " + std::to_string(c.tableDelta) +
                           " string table(s) in " + what);
    }
    if (problems.empty()) {
        if (c.cancelled) throw Cancelled("the " + what + " was cancelled");
        return;
    }
    std::string text = problems.front();
    for (std::size_t i = 1; i < problems.size(); ++i) text += "; " + problems[i];
    throw Error(text);
}

ErrorCode registerEffect(void* hostContext, const char* nameKey, const char* matchName,
                         const char* categoryKey, const char* entryPointName, std::int32_t kind,
                         std::int32_t, std::int32_t, std::int32_t extraInfo) {
    return guarded([&]() -> ErrorCode {
        auto* host = static_cast<Host::Impl*>(hostContext);
        if (host == nullptr) return HostErrorInvalidArgument;
        if (nameKey == nullptr || matchName == nullptr || categoryKey == nullptr ||
            entryPointName == nullptr) {
            host->registrationError = "the module registered an effect with a missing text";
            return HostErrorInvalidArgument;
        }
        // The host loads one effect per module; later ones are counted only.
        if (host->registrations++ == 0) {
            Registration& r = host->registration;
            r.nameKey = nameKey;
            r.displayName = localise(host->locale, r.nameKey);
            r.matchName = matchName;
            r.categoryKey = categoryKey;
            r.category = localise(host->locale, r.categoryKey);
            r.entryPointName = entryPointName;
            r.kind = kind;
            r.extraInfo = extraInfo;
        }
        return NoError;
    });
}

}  // namespace

Host::Impl::~Impl() { shutDown(false); }

void Host::Impl::shutDown(bool report) {
    std::string problem;
    if (globalSetUp) {
        globalSetUp = false;
        CommandContext c(*this, CommandKind::Global);
        HostInput in = makeInput(c, globalData);
        HostOutput out{};
        out.globalData = globalData;
        const ErrorCode code =
            runCommand(*this, c, CommandGlobalSetdown, in, out, nullptr, nullptr);
        globalData = nullptr;
        try {
            checkCommand(c, CommandGlobalSetdown, code, out, true);
        } catch (const Error& e) {
            problem = e.what();
        }
        std::lock_guard lock(mutex);
        if (problem.empty() && (!handles.empty() || !tables.empty())) {
            problem = "the module left " + std::to_string(handles.size()) + " handle(s) and " +
                      std::to_string(tables.size()) + " string table(s) after global tear-down";
        }
    }
    if (library != nullptr) {
        dlclose(library);
        library = nullptr;
    }
    if (report && !problem.empty()) throw Error(problem);
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;

void Host::close() {
    if (impl_) {
        std::unique_ptr<Impl> impl = std::move(impl_);
        impl->shutDown(true);
    }
}

Host Host::open(const std::filesystem::path& modulePath,
                const std::optional<std::filesystem::path>& localeFile) {
    auto impl = std::make_unique<Impl>();
    if (localeFile) impl->locale = readLocaleFile(*localeFile);

    impl->library = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl->library == nullptr) {
        const char* why = dlerror();
        throw Error("cannot load " + modulePath.string() + ": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<PluginDataEntryFn>(dlsym(impl->library, PluginDataEntrySymbol));
    if (entry == nullptr) {
        throw Error(modulePath.string() + " has no " + PluginDataEntrySymbol);
    }
    if (const ErrorCode code = entry(impl.get(), &registerEffect); code != NoError) {
        throw Error("the module's registration failed: " + describeErrorCode(code));
    }
    if (!impl->registrationError.empty()) throw Error(impl->registrationError);
    if (impl->registrations == 0) throw Error(modulePath.string() + " registered no effect");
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
        impl->globalData = out.globalData;
        checkCommand(c, CommandGlobalSetup, code, out, true);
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
        if (out.numParams != static_cast<std::int32_t>(impl->controls.size()) + 1) {
            throw Error("the module reported " + std::to_string(out.numParams) +
                        " parameters but declared " + std::to_string(impl->controls.size()) +
                        " controls and the layer");
        }
    }
    return Host(std::move(impl));
}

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
    if (index < 1 || index > static_cast<std::int32_t>(controls.size())) {
        throw Error("the module has no control " + std::to_string(index));
    }
    return controls[static_cast<std::size_t>(index - 1)];
}

std::vector<ClampNotice> Host::check(const Animation& animation) const {
    return checkAnimation(loaded().controls, animation);
}

RenderResult Host::render(const RenderRequest& request) const {
    loaded();
    Impl& host = *impl_;
    if (request.layer.empty()) throw Error("the input layer has no pixels");
    check(request.animation);
    const FrameTime t = frameTime(request.frame, request.fps);

    CommandContext c(host, CommandKind::Frame);
    c.request = &request;
    c.client = request.client;
    c.rowOrder = request.rowOrder;
    c.quality = request.quality;

    // The parameter array at the frame's own time.
    const auto count = host.controls.size();
    std::vector<EffectParam> values(count + 1);
    values[0] = layerParam(request.layer);
    for (std::size_t i = 1; i <= count; ++i) {
        values[i] = paramAt(host, request, static_cast<std::int32_t>(i),
                            static_cast<double>(request.frame));
    }
    std::vector<EffectParam*> params(count + 1);
    for (std::size_t i = 0; i <= count; ++i) params[i] = &values[i];

    HostInput in = makeInput(c, host.globalData);
    in.currentTime = t.currentTime;
    in.timeStep = t.timeStep;
    in.timeScale = t.timeScale;
    in.shutterAngle = shutterAngleFixed(request.shutterAngleDegrees);

    HostOutput out{};
    out.globalData = host.globalData;
    out.outWidth = request.layer.width();
    out.outHeight = request.layer.height();
    ImageWorld none{};
    ErrorCode code = runCommand(host, c, CommandFrameSetup, in, out, params.data(), &none);
    checkCommand(c, CommandFrameSetup, code, out, false);
    if (out.outWidth < 1 || out.outHeight < 1 || out.outWidth > MaxImageSide ||
        out.outHeight > MaxImageSide) {
        throw Error("the module asked for an output of " + std::to_string(out.outWidth) + " x " +
                    std::to_string(out.outHeight) + " pixels");
    }

    RenderResult result;
    result.image = Image(out.outWidth, out.outHeight, request.rowOrder);
    result.originX = out.outOriginX;
    result.originY = out.outOriginY;
    ImageWorld output = result.image.world();
    out.outFlags = 0;
    out.message[0] = '\0';
    code = runCommand(host, c, CommandRender, in, out, params.data(), &output);
    checkCommand(c, CommandRender, code, out, false);
    result.stats = c.stats;
    return result;
}

}  // namespace refhost
