// A module that misuses the host on purpose, so the host's accounting can be
// held to account. It declares no controls; the width of the input layer
// picks what its render does wrong (see Fault). Built once more for each way
// its global tear-down can go wrong, chosen by FAULTY_TEARDOWN (see TearDown).
#include <cstdint>
#include <initializer_list>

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
    // Draws around the host's recording of its output (see drawAround).
    DisposesAndReads = 7,  // disposes of a tile's source and copies the output before it asks
    HookStops = 8,         // installs a row hook that stops, draws a tile, restores the hook
    RefusedTile = 9,       // a tile drawn, then one with a transfer mode the host does not know
    Overlapping = 10,      // half-transparent tiles at x = 0, 1 and 3, the first two overlapping
    ReadsOutput = 11,      // copies the output while its first tile still waits to be drawn
    DrawsNewImage = 12,    // draws a 2 x 2 image as newImage made it, never written, at x = 0
    PaintsOutput = 13,     // a tile at x = 0, then paints x = 3 itself and draws a tile there
    WritesOutput = 14,     // a tile at x = 0, then writes x = 3 straight and draws a tile there
};

// The code the stopping row hook answers: none the host or the module names.
constexpr ErrorCode HookStopCode = 78;
constexpr std::int32_t UnknownTransferMode = 99;
constexpr Pixel8 Red{255, 200, 10, 20};
constexpr Pixel8 Marker{255, 1, 2, 3};
constexpr Pixel8 HalfBlue{128, 10, 20, 250};

ErrorCode stoppingHook(EffectRef, std::int32_t, std::int32_t) { return HookStopCode; }

// A 2 x 2 image of red, drawn by whole pixels onto output at (x, 0).
ErrorCode drawAt(HostInput* in, ImageWorld* source, ImageWorld* output, std::int32_t x,
                 std::int32_t transferMode) {
    Matrix3 m{};
    m.mat[0][0] = m.mat[1][1] = m.mat[2][2] = 1.0;
    m.mat[0][2] = x;
    const CompositeMode mode{transferMode, 0, 255, 0, 65535};
    const ImageRect all{0, 0, output->width, output->height};
    return in->utilities->transformImage(in->effectRef, QualityHigh, 1, 0, source, &mode, nullptr,
                                         &m, 1, 1, &all, output);
}

// The host may keep a render's drawing for later; each of these asks for
// something that cannot wait. The output is as wide as the fault's number and
// 2 rows high: tiles at x = 0 and 3, and a marker written straight into
// pixel (4, 1) of the second once the module has asked whether to stop.
ErrorCode drawAround(HostInput* in, Fault fault, ImageWorld* output) {
    const HostUtilities& u = *in->utilities;
    EffectRef ref = in->effectRef;
    if (const ErrorCode e = u.fillImage(ref, nullptr, nullptr, output)) return e;
    ImageWorld a{}, b{};
    if (const ErrorCode e = u.newImage(ref, 2, 2, 1, &a)) return e;
    const bool half = fault == Overlapping || fault == PaintsOutput || fault == WritesOutput;
    ErrorCode code = u.fillImage(ref, half ? &HalfBlue : &Red, nullptr, &a);
    if (code == NoError && fault == HookStops) {
        const EffectHook saved = ref->transformHook;
        ref->transformHook = stoppingHook;
        code = drawAt(in, &a, output, 0, TransferAlphaAdd);
        ref->transformHook = saved;
    } else if (code == NoError) {
        code = drawAt(in, &a, output, 0, TransferAlphaAdd);
    }
    if (code == NoError && fault == RefusedTile) {
        code = drawAt(in, &a, output, 3, UnknownTransferMode);
    }
    // Each after an abort check, as the module's tiles past its count of
    // them: drawn one drawing each, after the one with the clear.
    for (const std::int32_t x : {1, 3}) {
        if (code == NoError && fault == Overlapping) code = in->callbacks.abortCheck(ref);
        if (code == NoError && fault == Overlapping)
            code = drawAt(in, &a, output, x, TransferAlphaAdd);
    }
    if (code == NoError && fault == PaintsOutput) {
        // The first tile drawn, then pixels of the output written by a call
        // the host does not record: the tile drawn onto them adds to them.
        code = in->callbacks.abortCheck(ref);
        const ImageRect right{3, 0, 5, 2};
        if (code == NoError) code = u.fillImage(ref, &Red, &right, output);
        if (code == NoError) code = drawAt(in, &a, output, 3, TransferAlphaAdd);
    }
    if (code == NoError && fault == WritesOutput) {
        // Once it has asked whether to stop, the output is the module's to
        // write: the tile drawn onto what it wrote adds to it.
        code = in->callbacks.abortCheck(ref);
        for (std::int32_t y = 0; code == NoError && y < 2; ++y) {
            Pixel8* row = reinterpret_cast<Pixel8*>(output->data + y * output->rowBytes);
            row[3] = row[4] = Red;
        }
        if (code == NoError) code = drawAt(in, &a, output, 3, TransferAlphaAdd);
    }
    if (code == NoError && (fault == DisposesAndReads || fault == ReadsOutput)) {
        // The copy of the output's first tile is the second tile's source.
        if (fault == DisposesAndReads) code = u.disposeImage(ref, &a);
        if (code == NoError) code = u.newImage(ref, 2, 2, 1, &b);
        const ImageRect first{0, 0, 2, 2};
        if (code == NoError) code = u.copyImage(ref, output, &b, &first, nullptr);
        if (code == NoError) code = drawAt(in, &b, output, 3, TransferAlphaAdd);
    }
    if (code == NoError) code = in->callbacks.abortCheck(ref);
    if (code == NoError) {
        Pixel8* marker = reinterpret_cast<Pixel8*>(output->data + output->rowBytes) + 4;
        *marker = Marker;
    }
    for (ImageWorld* image : {&a, &b}) {
        if (image->data == nullptr) continue;
        const ErrorCode disposed = u.disposeImage(ref, image);
        if (code == NoError) code = disposed;
    }
    return code;
}

StringEntry entries[] = {{"faulty/0=text", 0, 0, 0},
                         {nullptr, ~std::uintptr_t{0}, ~std::uintptr_t{0}, 0}};
StringTable table{"faulty", 2, entries};

ErrorCode render(HostInput* in, EffectParam* params[], ImageWorld* output) {
    const HostUtilities& u = *in->utilities;
    EffectRef ref = in->effectRef;
    ImageWorld image{};
    const auto fault = static_cast<Fault>(params[ParamLayer]->u.layer.width);
    switch (fault) {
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
        case DrawsNewImage: {
            if (const ErrorCode e = u.fillImage(ref, nullptr, nullptr, output)) return e;
            if (const ErrorCode e = u.newImage(ref, 2, 2, 1, &image)) return e;
            const ErrorCode drawn = drawAt(in, &image, output, 0, TransferAlphaAdd);
            const ErrorCode disposed = u.disposeImage(ref, &image);
            return drawn != NoError ? drawn : disposed;
        }
        case DisposesAndReads:
        case HookStops:
        case RefusedTile:
        case Overlapping:
        case PaintsOutput:
        case WritesOutput:
        case ReadsOutput:
            return drawAround(in, fault, output);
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
                     ImageWorld* output) {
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
            return render(in, params, output);
        default:
            return NoError;
    }
}

ErrorCode PluginDataEntryFunction(void* hostContext, RegisterEffectFn registerEffect) {
    return registerEffect(hostContext, "faulty/name=Faulty", "Faulty", "faulty/category=Test",
                          "FilterMain", 0, 0, 0, 0);
}
}
