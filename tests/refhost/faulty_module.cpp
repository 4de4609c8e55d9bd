// A module that misuses the host on purpose, so the host's accounting can be
// held to account. It declares no controls; the width of the input layer
// picks what its render does wrong (see Fault). Built once more for each way
// its global tear-down can go wrong, chosen by FAULTY_TEARDOWN (see TearDown).
#include <cstdint>

#include "host/host_interface.h"

namespace {

// What global set-up and tear-down do with the module's global block.
enum TearDown : std::int32_t {
    NoGlobals = 0,      // no block; tear-down has nothing to do
    TearDownFails = 1,  // disposes of its block, then reports an error
    TearDownLeaks = 2,  // keeps a block from set-up and never disposes of it
};

#ifndef FAULTY_TEARDOWN
#define FAULTY_TEARDOWN NoGlobals
#endif
constexpr TearDown Globals = FAULTY_TEARDOWN;

// The code a failing tear-down reports: none the host or the module names.
constexpr ErrorCode TearDownError = 77;

// The layer width that selects each behaviour of the render.
enum Fault : std::int32_t {
    Clean = 1,            // makes and disposes of an image
    LeakImage = 2,        // never disposes of the image it made
    LeakParam = 3,        // never checks the layer back in
    LeakHandle = 4,       // never disposes of a handle
    LeakStringTable = 5,  // never releases a string table
    LeakOnAbort = 6,      // asks whether to stop, then leaks an image and stops
};

StringEntry entries[] = {{"faulty/0=text", 0, 0, 0},
                         {nullptr, ~std::uintptr_t{0}, ~std::uintptr_t{0}, 0}};
StringTable table{"faulty", 2, entries};

ErrorCode render(HostInput* in, EffectParam* params[]) {
    const HostUtilities& u = *in->utilities;
    EffectRef ref = in->effectRef;
    ImageWorld image{};
    switch (params[ParamLayer]->u.layer.width) {
        case Clean:
            if (const ErrorCode e = u.newImage(ref, 4, 4, 1, &image)) return e;
            return u.disposeImage(ref, &image);
        case LeakImage:
            return u.newImage(ref, 4, 4, 1, &image);
        case LeakParam: {
            static thread_local EffectParam slot;
            return in->callbacks.checkoutParam(ref, ParamLayer, in->currentTime, in->timeStep,
                                               in->timeScale, &slot);
        }
        case LeakHandle:
            return u.newHandle(16) != nullptr ? NoError : ErrorGlobalSetupFailed;
        case LeakStringTable: {
            StringTableRef t = &table;
            return in->callbacks.createStringTable(&t, 4096);
        }
        case LeakOnAbort: {
            const ErrorCode stop = in->callbacks.abortCheck(ref);
            if (const ErrorCode e = u.newImage(ref, 4, 4, 1, &image)) return e;
            return stop;
        }
        default:
            return NoError;
    }
}

ErrorCode setupGlobal(HostInput* in, HostOutput* out) {
    if (Globals == NoGlobals) return NoError;
    const Handle block = in->utilities->newHandle(16);
    if (block == nullptr) return ErrorGlobalSetupFailed;
    out->globalData = block;
    return NoError;
}

ErrorCode setdownGlobal(HostInput* in) {
    switch (Globals) {
        case TearDownFails:
            in->utilities->disposeHandle(in->globalData);
            return TearDownError;
        case TearDownLeaks:
        case NoGlobals:
            break;
    }
    return NoError;
}

}  // namespace

extern "C" {

ErrorCode FilterMain(std::int32_t selector, HostInput* in, HostOutput* out, EffectParam* params[],
                     ImageWorld*) {
    switch (selector) {
        case CommandAbout:
            return in->utilities->copyText(out->message, MessageCapacity, "Faulty");
        case CommandGlobalSetup:
            return setupGlobal(in, out);
        case CommandGlobalSetdown:
            return setdownGlobal(in);
        case CommandParamsSetup:
            out->numParams = 1;
            return NoError;
        case CommandRender:
            return render(in, params);
        default:
            return NoError;
    }
}

ErrorCode PluginDataEntryFunction(void* hostContext, RegisterEffectFn registerEffect) {
    return registerEffect(hostContext, "faulty/name=Faulty", "Faulty", "faulty/category=Test",
                          "FilterMain", 0, 0, 0, 0);
}
}
