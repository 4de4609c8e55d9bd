// Running one command: its input record, the current command, and the verdict on its leftovers.
#include <string_view>

#include "host_state.h"

namespace refhost::detail {
namespace {

constexpr HostUtilities Utilities{uCopyImage,      uFillImage, uNewImage,      uDisposeImage,
                                  uTransformImage, uNewHandle, uDisposeHandle, uPow,
                                  formatText,      copyText};

constexpr HostCallbacks Callbacks{cbCheckoutParam, cbCheckinParam,      cbAddParam,
                                  cbAbortCheck,    cbReportProgress,    cbCreateStringTable,
                                  cbGetString,     cbReleaseStringTable};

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

}  // namespace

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

void KeptDrawing::operator()(FrameDrawing* d) const {
    std::unique_ptr<FrameDrawing> owned(d);
    owned->discard();
    // As many as render at once, up to a few: each holds a frame's memory.
    constexpr std::size_t MaxIdle = 2;
    const std::lock_guard lock(host->drawingsMutex);
    if (host->idleDrawings.size() < MaxIdle) host->idleDrawings.push_back(std::move(owned));
}

// Calls the module with c as the thread's current command: the callbacks
// that get no effect reference (string tables, handles) find it so.
ErrorCode runCommand(Host::Impl& host, CommandContext& c, std::int32_t selector, HostInput& in,
                     HostOutput& out, EffectParam** params, ImageWorld* output) {
    const CurrentCommand current(c);
    // A render's output is drawn on every core at once, once the module has
    // asked for all of it (frame_drawing.h).
    if (selector == CommandRender && output != nullptr && output->data != nullptr &&
        (c.request == nullptr || c.request->recordOutput)) {
        std::unique_ptr<FrameDrawing> kept;
        {
            const std::lock_guard lock(host.drawingsMutex);
            if (!host.idleDrawings.empty()) {
                kept = std::move(host.idleDrawings.back());
                host.idleDrawings.pop_back();
            }
        }
        if (kept) {
            kept->restart(*output);
        } else {
            kept = std::make_unique<FrameDrawing>(*output);
        }
        c.drawing = std::unique_ptr<FrameDrawing, KeptDrawing>(kept.release(), KeptDrawing{&host});
        if (c.clearOutput) c.drawing->recordClear();
    }
    ErrorCode code = host.entry(selector, &in, &out, params, output);
    // A module that never said it had finished has its drawing drawn now.
    if (code == NoError && c.drawing) code = guarded([&] { return c.drawRecorded(); });
    return code;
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

}  // namespace refhost::detail
