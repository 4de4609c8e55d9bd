// The host's private state: per module, per command, and the helpers all callbacks share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame_drawing.h"
#include "refhost/host.h"
#include "refhost/services.h"

namespace refhost::detail {

constexpr std::int32_t MaxImageSide = 1 << 16;

inline std::string fixedText(const char* text, std::size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// Key "=" default: the localised text of the key, else the default.
std::string localise(const std::unordered_map<std::string, std::string>& locale,
                     const std::string& keyed);

std::unordered_map<std::string, std::string> readLocaleFile(const std::filesystem::path& path);

struct LoadedStringTable {
    std::vector<std::string> texts;
};

// A handle is the address of `block`; the block itself is zeroed storage.
struct HandleBlock {
    void* block = nullptr;
    std::unique_ptr<std::max_align_t[]> storage;
};

enum class CommandKind { Global, ParamsSetup, Frame };

}  // namespace refhost::detail

namespace refhost {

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
    std::map<void*, std::unique_ptr<detail::HandleBlock>> handles;
    std::map<void*, std::unique_ptr<detail::LoadedStringTable>> tables;

    // Frame drawings kept from one render to the next with their memory: a
    // blurred frame's recorded tiles would otherwise allocate tens of
    // megabytes on every core and free them on one, each frame.
    std::mutex drawingsMutex;  // guards the idle drawings and images
    std::vector<std::unique_ptr<detail::FrameDrawing>> idleDrawings;
    // The images the module disposed of, kept for the next render's
    // newImage of the same size (its tile image and mirrored copies): the
    // allocator would hand their pages back and fault them in anew.
    std::vector<std::unique_ptr<Image>> idleImages;

    ~Impl();
    void shutDown(bool report);
};

}  // namespace refhost

namespace refhost::detail {

// Gives a command's frame drawing back to the host's idle drawings.
struct KeptDrawing {
    Host::Impl* host = nullptr;
    void operator()(FrameDrawing* d) const;
};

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

    // Progress as the client sees it during a render: the module's reports
    // of tiles done fill the first half, for its tiles are only recorded
    // then; the drawing of the recorded bands fills the second half.
    void tilesProgress(std::int32_t done, std::int32_t total);
    void bandsProgress(std::int32_t done, std::int32_t total);
    // Draws what the render's output has recorded; the first code its row
    // hooks return, else NoError. reported: the bands drawn are the second
    // half of the client's progress (not for the first tiles of a frame
    // whose later ones are drawn as asked).
    ErrorCode drawRecorded(bool reported = true);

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
    // The options of its transforms, made at the first: only the quality
    // and the direction of the matrices change from tile to tile.
    std::optional<TransformOptions> transformOptions;
    // The render's output drawing, recorded until the module needs it.
    std::unique_ptr<FrameDrawing, KeptDrawing> drawing;
    // The output holds old pixels: its clear is recorded before the module
    // starts, so that a clear of the module's own is the same one.
    bool clearOutput = false;
    std::int32_t tilesTotal = 0;  // as the module last reported
    std::int64_t reportedDone = -1, reportedTotal = 1;
    std::multiset<const EffectParam*> checkedOut;
    std::int32_t handleDelta = 0;
    std::int32_t tableDelta = 0;
    std::vector<std::string> faults;  // misuse seen during the command
};

inline thread_local CommandContext* tCurrent = nullptr;

class CurrentCommand {
  public:
    explicit CurrentCommand(CommandContext& c) : previous_(tCurrent) { tCurrent = &c; }
    ~CurrentCommand() { tCurrent = previous_; }
    CurrentCommand(const CurrentCommand&) = delete;
    CurrentCommand& operator=(const CurrentCommand&) = delete;

  private:
    CommandContext* previous_;
};

inline CommandContext* contextOf(EffectRef ref) {
    if (ref == nullptr || ref->hostContext == nullptr) return nullptr;
    return static_cast<CommandContext*>(ref->hostContext);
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

// Controls (param_callbacks.cpp).
EffectParam paramAt(const Host::Impl& host, const RenderRequest& r, std::int32_t index,
                    double frame);
EffectParam layerParam(const Image& layer);
ErrorCode cbCheckoutParam(EffectRef ref, std::int32_t index, std::int32_t time,
                          std::int32_t timeStep, std::int32_t timeScale, EffectParam* param);
ErrorCode cbCheckinParam(EffectRef ref, EffectParam* param);
ErrorCode cbAddParam(EffectRef ref, std::int32_t index, EffectParam* param);

// Progress and abort (progress_callbacks.cpp).
ErrorCode cbAbortCheck(EffectRef ref);
ErrorCode cbReportProgress(EffectRef ref, std::int32_t done, std::int32_t total);

// String tables (string_table_callbacks.cpp).
ErrorCode cbCreateStringTable(StringTableRef* ref, std::int32_t flags);
const char* cbGetString(StringTableRef ref, std::int32_t index, std::int32_t, std::int32_t);
ErrorCode cbReleaseStringTable(StringTableRef* ref);

// Images and transforms (image_callbacks.cpp).
ErrorCode uCopyImage(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                     const ImageRect* sourceRect, const ImageRect* destinationRect);
ErrorCode uFillImage(EffectRef ref, const Pixel8* colour, const ImageRect* rect, ImageWorld* image);
ErrorCode uNewImage(EffectRef ref, std::int32_t width, std::int32_t height, std::uint32_t flags,
                    ImageWorld* world);
ErrorCode uDisposeImage(EffectRef ref, ImageWorld* world);
ErrorCode uTransformImage(EffectRef ref, std::int32_t quality, std::uint32_t modeFlags,
                          std::int32_t field, const ImageWorld* source,
                          const CompositeMode* compositeMode, const MaskWorld* mask,
                          const Matrix3* matrices, std::int32_t matrixCount,
                          std::uint8_t sourceToDestination, const ImageRect* destinationRect,
                          ImageWorld* destination);

// Handles (handle_callbacks.cpp).
Handle uNewHandle(std::size_t size);
void uDisposeHandle(Handle handle);
double uPow(double x, double y);

// Running commands (command.cpp).
HostInput makeInput(CommandContext& c, Handle globalData);
std::string messageOf(const HostOutput& out);
ErrorCode runCommand(Host::Impl& host, CommandContext& c, std::int32_t selector, HostInput& in,
                     HostOutput& out, EffectParam** params, ImageWorld* output);
void checkCommand(CommandContext& c, std::int32_t selector, ErrorCode code, const HostOutput& out,
                  bool keepsGlobals);

}  // namespace refhost::detail
