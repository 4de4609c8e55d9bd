// A module whose render never returns and never asks whether to stop, like
// one stuck in a long stretch of work: only a second interrupt ends the
// renderer. Its render first creates the file named by
// QUILTRA_TEST_RENDER_STARTED, so a test knows when to interrupt.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/host_interface.h"

namespace {

[[noreturn]] void renderForever() {
    if (const char* marker = std::getenv("QUILTRA_TEST_RENDER_STARTED")) {
        if (std::FILE* file = std::fopen(marker, "w")) std::fclose(file);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

extern "C" {

ErrorCode FilterMain(std::int32_t selector, HostInput* in, HostOutput* out, EffectParam*[],
                     ImageWorld*) {
    switch (selector) {
        case CommandAbout:
            return in->utilities->copyText(out->message, MessageCapacity, "Stalling");
        case CommandParamsSetup:
            out->numParams = 1;
            return NoError;
        case CommandRender:
            renderForever();
        default:
            return NoError;
    }
}

ErrorCode PluginDataEntryFunction(void* hostContext, RegisterEffectFn registerEffect) {
    return registerEffect(hostContext, "stalling/name=Stalling", "Stalling",
                          "stalling/category=Test", "FilterMain", 0, 0, 0, 0);
}
}
