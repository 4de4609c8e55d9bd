// The module's command entry point: dispatches each host command to its
// handler.
#include "entry/global_lifecycle.h"
#include "entry/param_setup.h"
#include "geometry/output_geometry.h"
#include "host/host_interface.h"
#include "render/render_frame.h"

namespace quiltra {

namespace {

// Every command the module answers, apart from global set-up itself, comes
// after a global set-up that succeeded.
bool needsGlobalSetUp(std::uint32_t command) {
    switch (command) {
        case CommandAbout:
        case CommandGlobalSetdown:
        case CommandParamsSetup:
        case CommandFrameSetup:
        case CommandRender:
            return true;
        default:
            return false;
    }
}

// Whether global set-up has left its block with the host.
bool globalSetUp(const HostInput* in) {
    return in->globalData != nullptr && *in->globalData != nullptr;
}

ErrorCode dispatch(std::int32_t selector, HostInput* in, HostOutput* out, EffectParam* params[],
                   ImageWorld* output) {
    // Compared as unsigned, so negative selectors fall through with the rest.
    const auto command = static_cast<std::uint32_t>(selector);
    // A host that sends a command before global set-up (or after tear-down)
    // gets the code of a set-up that did not happen; nothing is read or written.
    if (needsGlobalSetUp(command) && !globalSetUp(in)) {
        return ErrorGlobalSetupFailed;
    }
    switch (command) {
        case CommandAbout:
            return showAbout(in, out);
        case CommandGlobalSetup:
            return setupGlobal(in, out);
        case CommandGlobalSetdown:
            return setdownGlobal(in, out);
        case CommandParamsSetup:
            return setupParams(in, out, params, output);
        case CommandFrameSetup:
            return setupFrame(in, out, params, output);
        case CommandRender:
            return renderFrame(in, out, params, output);
        default:
            return NoError;
    }
}

}  // namespace

}  // namespace quiltra

extern "C" __attribute__((visibility("default"))) ErrorCode FilterMain(std::int32_t selector,
                                                                       HostInput* in,
                                                                       HostOutput* out,
                                                                       EffectParam* params[],
                                                                       ImageWorld* output) {
    return quiltra::dispatch(selector, in, out, params, output);
}
