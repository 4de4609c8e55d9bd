// The reference host: loads the module, runs its commands, renders frames.
//
// A Host owns one loaded module from open() to destruction: global set-up
// and parameter set-up run in open(), global tear-down and unloading in the
// destructor. render() may be called from several threads at once for
// different frames; everything it touches is per render except the state
// that open() fixed, which is only read afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refhost/caller_image.h"
#include "refhost/controls.h"
#include "refhost/error.h"
#include "refhost/image.h"
#include "refhost/timing.h"

namespace refhost {

// The effect as the module registered it. The keyed texts are given both as
// registered ("key=default") and as shown (localised or the default).
struct Registration {
    std::string nameKey;
    std::string displayName;
    std::string matchName;
    std::string categoryKey;
    std::string category;
    std::string entryPointName;
    std::int32_t kind = 0;
    std::int32_t extraInfo = 0;
};

struct Version {
    std::uint32_t word = 0;
    std::uint32_t major = 0;  // bits 19 and up
    std::uint32_t minor = 0;  // bits 15 to 18
};

enum class Quality { Draft, High };

// The client's view of a running render. Both calls may come from the
// render's thread at any time; shouldAbort returning true stops the render,
// which then throws Cancelled.
class ProgressClient {
  public:
    virtual ~ProgressClient() = default;
    virtual void progress(std::int32_t done, std::int32_t total) {
        (void)done;
        (void)total;
    }
    virtual bool shouldAbort() { return false; }
};

struct RenderRequest {
    const Image& layer;
    std::int64_t frame = 0;
    Rational fps;
    double shutterAngleDegrees = 0.0;
    Quality quality = Quality::High;
    const Animation& animation;
    ProgressClient* client = nullptr;
    // Row order of the images the host makes for this render (the output
    // and the module's own), so tests can prove the module honours rowBytes.
    RowOrder rowOrder = RowOrder::TopDown;
    // An earlier output to render into when its size and row order are this
    // render's: its memory is taken, instead of new memory mapped and
    // faulted in for every frame. Such memory, the caller's below, and a
    // new output's (which may be memory an earlier image of its size held)
    // is cleared with the module's own clear of its output (the recorded
    // one, band by band), or before the first call that needs its pixels: a
    // module that touched the output's pixels itself before any call would
    // find what the memory held.
    Image* reuse = nullptr;
    // The caller's pixels to render into, of the frame's size (setUpFrame
    // tells it), in place of an image of the host's own: the result's image
    // is then empty. Throws Error when they cannot be drawn into (see
    // callerImageProblem). Takes precedence over reuse.
    const CallerImage* into = nullptr;
    // Off only in tests: each of the module's calls is then drawn as it
    // comes, one tile after another, which the recorded drawing of the
    // output (drawn band by band on every core) must match bit for bit.
    bool recordOutput = true;
};

// What the host saw during one render.
struct RenderStats {
    std::int32_t transformCalls = 0;
    std::int32_t interruptHookCalls = 0;  // entry 1 of the effect record
    std::int32_t transformHookCalls = 0;  // the host's own entry 2
    std::int32_t imagesMade = 0;
    std::int32_t progressReports = 0;
    std::int32_t abortChecks = 0;
    std::int32_t paramCheckouts = 0;
};

struct RenderResult {
    Image image;
    std::int32_t originX = 0;  // where the layer's top-left lies in image
    std::int32_t originY = 0;
    RenderStats stats;
};

// The output the module asks for at frame set-up.
struct FrameLayout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t originX = 0;  // where the layer's top-left lies in the output
    std::int32_t originY = 0;
};

class Host {
  public:
    // Loads the module and runs registration, global set-up and parameter
    // set-up. localeFile, when given, holds "key=text" lines that replace
    // the default texts of matching keys. Throws Error.
    static Host open(const std::filesystem::path& modulePath,
                     const std::optional<std::filesystem::path>& localeFile = std::nullopt);

    Host(Host&&) noexcept;
    Host& operator=(Host&&) noexcept;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Runs global tear-down and unloads the module; throws Error when the
    // module left a handle or string table behind. The destructor closes an
    // open host too, but cannot report. After close (or a move from the
    // host) every call below throws Error.
    void close();
    ~Host();

    const Registration& registration() const;
    Version version() const;
    // The module's about text, with its line markup turned into newlines.
    std::string about() const;
    const std::vector<ControlInfo>& controls() const;
    // The control with this index, or Error.
    const ControlInfo& control(std::int32_t index) const;

    // Checks an animation against the controls (see checkAnimation).
    std::vector<ClampNotice> check(const Animation& animation) const;

    // Frame set-up alone, as render() runs it: the output the module asks
    // for, with nothing allocated or drawn. Throws Error with the module's
    // message when it refuses the frame; cheap enough to ask many times.
    FrameLayout setUpFrame(const RenderRequest& request) const;

    // Frame set-up, output allocation and render of one frame. Throws Error
    // with the module's message when it sets one, Cancelled when the client
    // stopped it, Error when the module leaked a resource.
    RenderResult render(const RenderRequest& request) const;

    struct Impl;

  private:
    explicit Host(std::unique_ptr<Impl> impl);
    // The loaded module's state, or Error when it is closed.
    const Impl& loaded() const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace refhost
