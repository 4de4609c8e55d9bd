/*
 * Plays the host in memory for tests: the constructor fills the C tables with static functions
 * that draw a planned result, log the call and carry out a simple form of the operation. A
 * function finds its host through the effect record's context or, when it is given no record,
 * through the thread's current host. Images, handles, string tables and checked-out parameters are
 * held in maps until they are released, and the leak checks count what is left there. Failures
 * have to be planned before the call they are meant for.
 */
#include "recording_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace quiltra::test {

namespace {

// Set by the constructor, so the newest host on a thread is the one found by operations that
// receive no effect record. Other threads see null.
thread_local RecordingHost* currentHost = nullptr;

// What guard bytes hold: not 0, which a stray clear would leave.
constexpr std::uint8_t GuardPattern = 0xA5;

// The fallback is dereferenced without a check, so a host must be alive on this thread when the
// record or its context is null.
RecordingHost& hostOf(EffectRef effectRef) {
    if (effectRef != nullptr && effectRef->hostContext != nullptr) {
        return *static_cast<RecordingHost*>(effectRef->hostContext);
    }
    return *RecordingHost::current();
}

// The host's formatting takes 32-bit integers for every integer conversion,
// "%ld" included, so length modifiers of integer conversions are dropped
// before the text reaches vsnprintf.
std::string intConversions(const char* format) {
    // Copies the format and leaves out what vsnprintf must not see: "%-5ld" becomes "%-5d", while
    // "%lf" stays as it is because it does not convert an integer.
    std::string result;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            result += *p++;
            continue;
        }
        result += *p++;
        // A doubled percent sign is copied as a pair, or its second half would be taken for the
        // start of a conversion.
        if (*p == '%') {
            result += *p++;
            continue;
        }
        while (*p != '\0' && std::strchr("-+ #0123456789.*", *p) != nullptr) result += *p++;
        // The modifiers are held back until the conversion letter after them tells whether they
        // belong to an integer.
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) length += *p++;
        // The text ended inside a conversion. Stopping here also keeps the terminator out of the
        // strchr below, which would find it and take it for an integer conversion.
        if (*p == '\0') break;
        const bool integer = std::strchr("diouxXc", *p) != nullptr;
        if (!integer) result += length;
        result += *p++;
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Free helpers

std::int32_t toFixed(double value) {
    // Converts to 16.16 fixed point, rounding to the nearest unit: 1.5 becomes 98304. The value
    // has to stay below 32768 in size to fit 32 bits.
    return static_cast<std::int32_t>(std::lround(value * 65536.0));
}

// The coordinates are stored as given, while the default is 50, 50 whatever the layer size.
EffectParam pointParam(double x, double y) {
    EffectParam p{};
    p.paramType = ParamPoint;
    p.u.point.xValue = toFixed(x);
    p.u.point.yValue = toFixed(y);
    p.u.point.xDefault = toFixed(50.0);
    p.u.point.yDefault = toFixed(50.0);
    return p;
}

EffectParam sliderParam(double percent) {
    EffectParam p{};
    p.paramType = ParamFixedSlider;
    p.u.slider.value = toFixed(percent);
    p.u.slider.defaultValue = toFixed(100.0);
    p.u.slider.displaySetting = 1;
    return p;
}

// Degrees are not wrapped, so -200 is stored as -200 x 65536 and a test can tell whether whole
// turns survive.
EffectParam angleParam(double degrees) {
    EffectParam p{};
    p.paramType = ParamAngle;
    p.u.angle.value = toFixed(degrees);
    return p;
}

EffectParam checkboxParam(bool on) {
    EffectParam p{};
    p.paramType = ParamCheckbox;
    p.u.checkbox.value = on ? 1 : 0;
    return p;
}

// The data pointer addresses the first pixel of row 0 and rowBytes may be negative for images
// stored bottom up, hence the signed arithmetic. Coordinates are not checked.
std::uint8_t* pixelAt(const ImageWorld& image, std::int32_t x, std::int32_t y) {
    return image.data + static_cast<std::ptrdiff_t>(y) * image.rowBytes +
           static_cast<std::ptrdiff_t>(4) * x;
}

// ---------------------------------------------------------------------------
// The operations, as the C tables see them.

struct RecordingHost::Impl {
    // ---- HostCallbacks ----

    static ErrorCode checkoutParam(EffectRef effectRef, std::int32_t index, std::int32_t time,
                                   std::int32_t timeStep, std::int32_t timeScale,
                                   EffectParam* param) {
        RecordingHost& host = hostOf(effectRef);
        // Logged ahead of the result, so refused check-outs appear in checkouts() as well.
        host.checkouts_.push_back({index, time, timeStep, timeScale, param});
        const ErrorCode code = host.nextResult("checkoutParam");
        host.record({"checkoutParam",
                     {index, time, timeStep, timeScale},
                     {},
                     {},
                     {effectRef, param},
                     code});
        if (code != NoError) return code;
        if (index < 0 || index >= static_cast<std::int32_t>(host.paramValues_.size())) {
            // The call was logged with the planned success, so its entry is corrected to match
            // what the caller gets.
            host.calls_.back().result = HostBadArgument;
            return HostBadArgument;  // no such parameter
        }
        const auto animated = host.paramsAtTime_.find(index);
        *param = animated != host.paramsAtTime_.end()
                     ? animated->second(time, timeStep, timeScale)
                     : host.paramValues_[static_cast<std::size_t>(index)];
        // The address of the caller's record identifies the check-out. The check-in has to pass
        // the same address, not a copy of the record.
        host.checkedOut_.emplace(param, index);
        return NoError;
    }

    static ErrorCode checkinParam(EffectRef effectRef, EffectParam* param) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("checkinParam");
        // Looked up before logging because a check-in names no index; the log takes it from the
        // matching check-out, or -1 when there is none.
        const auto found = host.checkedOut_.find(param);
        host.record({"checkinParam",
                     {found != host.checkedOut_.end() ? found->second : -1},
                     {},
                     {},
                     {effectRef, param},
                     code});
        // The parameter counts as returned even when a failure is planned, so a test can tell a
        // failed check-in from a forgotten one.
        if (found != host.checkedOut_.end()) {
            host.checkedOut_.erase(found);
        } else {
            ++host.badReleases_;
        }
        return code;
    }

    static ErrorCode addParam(EffectRef effectRef, std::int32_t index, EffectParam* param) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("addParam");
        host.record(
            {"addParam", {index, param->paramType}, {}, {param->name}, {effectRef, param}, code});
        // The record is copied, also on a planned failure, so tests can read it after the caller
        // has reused its own.
        host.addedParams_.push_back(*param);
        return code;
    }

    static ErrorCode abortCheck(EffectRef effectRef) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("abortCheck");
        host.record({"abortCheck", {}, {}, {}, {effectRef}, code});
        return code;
    }

    static ErrorCode reportProgress(EffectRef effectRef, std::int32_t done, std::int32_t total) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("reportProgress");
        host.record({"reportProgress", {done, total}, {}, {}, {effectRef}, code});
        return code;
    }

    // The argument works both ways: it comes in pointing at the caller's table description and
    // goes out holding the host's reference. No effect record is passed, so the current host is
    // used.
    static ErrorCode createStringTable(StringTableRef* table, std::int32_t flags) {
        RecordingHost& host = *current();
        const auto* source = static_cast<const StringTable*>(*table);
        ReceivedStringTable received;
        received.flags = flags;
        auto made = std::make_unique<HostStringTable>();
        if (source != nullptr) {
            received.name = source->name != nullptr ? source->name : "";
            received.count = source->count;
            for (std::int32_t i = 0; i < source->count; ++i) {
                const StringEntry& entry = source->entries[i];
                ReceivedStringTable::Entry copy;
                if (entry.text != nullptr) copy.text = entry.text;
                copy.word1 = entry.word1;
                copy.word2 = entry.word2;
                copy.word3 = entry.word3;
                received.entries.push_back(copy);
                // A null text still takes a place as an empty string, which keeps the indices of
                // getString in step with the entries.
                std::string text = entry.text != nullptr ? entry.text : "";
                // The host serves what follows the first equals sign: "Key=a=b" gives "a=b", and a
                // text without the sign is served whole.
                const std::size_t equals = text.find('=');
                made->texts.push_back(equals == std::string::npos ? text : text.substr(equals + 1));
            }
        }
        // Kept before the result is drawn, so a test can inspect the table even when its creation
        // fails.
        host.receivedTable_ = received;
        const ErrorCode code = host.nextResult("createStringTable");
        host.record({"createStringTable", {flags}, {}, {received.name}, {table}, code});
        // A planned failure normally clears the reference. With failedTableKeepsReference_ set,
        // the table is registered all the same and the caller gets both an error and a reference
        // that it has to release.
        if (code != NoError && !host.failedTableKeepsReference_) {
            *table = nullptr;
            return code;
        }
        // Moving the owner into the map does not move the table, so this address stays good as the
        // key.
        void* reference = made.get();
        host.stringTables_.emplace(reference, std::move(made));
        *table = reference;
        return code;
    }

    static const char* getString(StringTableRef table, std::int32_t index, std::int32_t a,
                                 std::int32_t b) {
        RecordingHost& host = *current();
        const ErrorCode code = host.nextResult("getString");
        // The entry is kept by reference so that a failed lookup below can change its logged
        // result to -1.
        Call& call = host.record({"getString", {index, a, b}, {}, {}, {table}, code});
        if (code != NoError) return nullptr;
        const auto found = host.stringTables_.find(table);
        if (found == host.stringTables_.end()) {
            call.result = -1;
            return nullptr;
        }
        // An override is looked up before the range check, so it can also supply a string for an
        // index the table does not have. The table itself must still be registered.
        const auto override = host.stringOverrides_.find(index);
        if (override != host.stringOverrides_.end()) return override->second.c_str();
        const auto& texts = found->second->texts;
        if (index < 0 || index >= static_cast<std::int32_t>(texts.size())) {
            call.result = -1;
            return nullptr;
        }
        // The pointer leads into the host's own copy, so it must not be used after the table is
        // released.
        return texts[static_cast<std::size_t>(index)].c_str();
    }

    static ErrorCode releaseStringTable(StringTableRef* table) {
        RecordingHost& host = *current();
        const ErrorCode code = host.nextResult("releaseStringTable");
        // Both the variable's address and the reference in it are logged, since the reference is
        // cleared below.
        host.record({"releaseStringTable", {}, {}, {}, {table, *table}, code});
        // A reference the host does not hold, null or already released, counts as a bad release. A
        // planned failure does not keep the table alive.
        if (host.stringTables_.erase(*table) == 0) ++host.badReleases_;
        *table = nullptr;
        return code;
    }

    // ---- HostUtilities ----

    static ErrorCode copyImage(EffectRef effectRef, const ImageWorld* source,
                               ImageWorld* destination, const ImageRect* sourceRect,
                               const ImageRect* destinationRect) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("copyImage");
        // The sizes are read before the result is considered, so both images must be valid even
        // for a call that is meant to fail.
        host.record({"copyImage",
                     {source->width, source->height, destination->width, destination->height},
                     {},
                     {},
                     {effectRef, source, destination, sourceRect, destinationRect},
                     code});
        if (code != NoError) return code;
        // A null rectangle stands for the whole image. Rectangles given by the caller are not
        // clipped, so they must lie within their images.
        const ImageRect from =
            sourceRect != nullptr ? *sourceRect : ImageRect{0, 0, source->width, source->height};
        const ImageRect to = destinationRect != nullptr
                                 ? *destinationRect
                                 : ImageRect{0, 0, destination->width, destination->height};
        // The sizes are widened to 64 bits because the products in the loops below could exceed
        // 32.
        const std::int64_t fromW = from.right - from.left;
        const std::int64_t fromH = from.bottom - from.top;
        const std::int64_t toW = to.right - to.left;
        const std::int64_t toH = to.bottom - to.top;
        if (fromW <= 0 || fromH <= 0 || toW <= 0 || toH <= 0) return NoError;
        // Nearest neighbour: destination pixel centre mapped back into the source.
        for (std::int64_t y = 0; y < toH; ++y) {
            // Shrinking 4 rows to 2 reads rows (1 x 4) / 4 = 1 and (3 x 4) / 4 = 3. With equal
            // sizes each row maps to itself, and the result stays below fromH because 2 y + 1 is
            // less than 2 toH.
            const auto sy = static_cast<std::int32_t>(from.top + (2 * y + 1) * fromH / (2 * toH));
            for (std::int64_t x = 0; x < toW; ++x) {
                const auto sx =
                    static_cast<std::int32_t>(from.left + (2 * x + 1) * fromW / (2 * toW));
                std::memcpy(pixelAt(*destination, static_cast<std::int32_t>(to.left + x),
                                    static_cast<std::int32_t>(to.top + y)),
                            pixelAt(*source, sx, sy), 4);
            }
        }
        return NoError;
    }

    static ErrorCode fillImage(EffectRef effectRef, const Pixel8* colour, const ImageRect* rect,
                               ImageWorld* image) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("fillImage");
        host.record({"fillImage",
                     {image->width, image->height},
                     {},
                     {},
                     {effectRef, colour, rect, image},
                     code});
        if (code != NoError) return code;
        const ImageRect area =
            rect != nullptr ? *rect : ImageRect{0, 0, image->width, image->height};
        // No colour means all four bytes zero, which is how a caller clears an image.
        const Pixel8 value = colour != nullptr ? *colour : Pixel8{0, 0, 0, 0};
        // The area is clipped to the image, so a rectangle reaching outside it is allowed: with a
        // top of -3 the loop starts at row 0.
        for (std::int32_t y = std::max(area.top, 0); y < std::min(area.bottom, image->height);
             ++y) {
            for (std::int32_t x = std::max(area.left, 0); x < std::min(area.right, image->width);
                 ++x) {
                std::uint8_t* p = pixelAt(*image, x, y);
                // Pixels are stored as alpha, red, green, blue, so byte 0 is the one to read for
                // coverage.
                p[0] = value.alpha;
                p[1] = value.red;
                p[2] = value.green;
                p[3] = value.blue;
            }
        }
        return NoError;
    }

    static ErrorCode newImage(EffectRef effectRef, std::int32_t width, std::int32_t height,
                              std::uint32_t flags, ImageWorld* image) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("newImage");
        host.record({"newImage", {width, height, flags}, {}, {}, {effectRef, image}, code});
        // A refusal leaves the caller's record as it was. On success, the host's row direction and
        // padding settings shape the new image; the flags are only logged.
        if (code != NoError) return code;
        *image = host.allocateImage(width, height, host.bottomUpImages_, host.rowPadding_, true);
        return NoError;
    }

    static ErrorCode disposeImage(EffectRef effectRef, ImageWorld* image) {
        RecordingHost& host = hostOf(effectRef);
        const ErrorCode code = host.nextResult("disposeImage");
        // The private pointer is logged here because the record is cleared before returning.
        host.record({"disposeImage",
                     {image->width, image->height},
                     {},
                     {},
                     {effectRef, image, image->hostPrivate},
                     code});
        const auto found = host.images_.find(image->hostPrivate);
        // Accepts only images that newImage handed out. A layer, a test's own image or a record
        // already disposed of, whose private pointer is null, counts as a bad release.
        if (image->hostPrivate == nullptr || found == host.images_.end() ||
            !found->second->fromNewImage) {
            ++host.badReleases_;
        } else {
            // The guard bytes have to be examined before the erase frees them; the counter keeps
            // the finding for guardsIntact.
            if (!found->second->intact()) ++host.damagedDisposedImages_;
            host.images_.erase(found);
        }
        *image = ImageWorld{};
        // The image is gone even when a failure is returned, so the caller must not dispose of it
        // again.
        return code;
    }

    static ErrorCode transformImage(EffectRef effectRef, std::int32_t quality,
                                    std::uint32_t modeFlags, std::int32_t field,
                                    const ImageWorld* source, const CompositeMode* compositeMode,
                                    const MaskWorld* mask, const Matrix3* matrices,
                                    std::int32_t matrixCount, std::uint8_t sourceToDestination,
                                    const ImageRect* destinationRect, ImageWorld* destination) {
        RecordingHost& host = hostOf(effectRef);
        // Nothing is drawn: the arguments are kept for the test and the destination's pixels stay
        // as they are.
        TransformCall t;
        t.effectRef = effectRef;
        t.quality = quality;
        t.modeFlags = modeFlags;
        t.field = field;
        t.source = source;
        // The image record and, below, the matrices are copied, because the caller may clear or
        // reuse its own before the test looks.
        if (source != nullptr) t.sourceWorld = *source;
        if (compositeMode != nullptr) t.compositeMode = *compositeMode;
        t.mask = mask;
        t.matrixCount = matrixCount;
        if (matrices != nullptr && matrixCount > 0)
            t.matrices.assign(matrices, matrices + matrixCount);
        t.sourceToDestination = sourceToDestination;
        if (destinationRect != nullptr) t.destinationRect = *destinationRect;
        t.destination = destination;
        // Notes the hook in place during this call, which shows whether the caller had swapped it
        // for its own.
        t.transformHook = effectRef != nullptr ? effectRef->transformHook : nullptr;

        const ErrorCode code = host.nextResult("transformImage");
        host.record(
            {"transformImage",
             {quality, modeFlags, field, matrixCount, sourceToDestination},
             {},
             {},
             {effectRef, source, compositeMode, mask, matrices, destinationRect, destination},
             code});
        // An index rather than a reference, since the hook may log further calls and make the list
        // grow.
        const std::size_t callIndex = host.calls_.size() - 1;
        // The hook runs only when a test has asked for it and no failure is planned for this call.
        if (code == NoError && host.callTransformHook_ && t.transformHook != nullptr) {
            const ErrorCode hook = t.transformHook(effectRef, host.hookDone_, host.hookTotal_);
            t.hookResult = hook;
            host.calls_[callIndex].result = hook;  // the host stops on a non-zero answer
            host.transforms_.push_back(std::move(t));
            return hook;
        }
        host.transforms_.push_back(std::move(t));
        return code;
    }

    static Handle newHandle(std::size_t size) {
        RecordingHost& host = *current();
        const ErrorCode code = host.nextResult("newHandle");
        host.record({"newHandle", {static_cast<std::int64_t>(size)}, {}, {}, {}, code});
        if (code != NoError) return nullptr;
        auto owned = std::make_unique<OwnedHandle>();
        // Zero bytes still get a block of one, so the data pointer is not null. The contents start
        // as zero.
        owned->block.assign(std::max<std::size_t>(size, 1), 0);
        owned->pointer = owned->block.data();
        // The handle is the address of the pointer inside the owned object, which stays put when
        // its owner moves into the map.
        Handle handle = &owned->pointer;
        host.handles_.emplace(handle, std::move(owned));
        // The call was logged before the handle existed, so the handle is added to its entry
        // afterwards.
        host.calls_.back().pointers.push_back(handle);
        return handle;
    }

    static void disposeHandle(Handle handle) {
        RecordingHost& host = *current();
        // There is no return value to carry a planned failure, so it shows in the log alone and
        // the handle is released regardless.
        host.record({"disposeHandle", {}, {}, {}, {handle}, host.nextResult("disposeHandle")});
        if (host.handles_.erase(handle) == 0) ++host.badReleases_;
    }

    static double pow(double x, double y) {
        RecordingHost& host = *current();
        // A planned failure is likewise only logged; the caller gets the true power.
        host.record({"pow", {}, {x, y}, {}, {}, host.nextResult("pow")});
        return std::pow(x, y);
    }

    static ErrorCode formatText(char* buffer, std::size_t capacity, const char* format, ...) {
        RecordingHost& host = *current();
        const ErrorCode code = host.nextResult("formatText");
        const std::string rewritten = intConversions(format);
        // Nothing is written on a planned failure or to an empty buffer, and the log then holds an
        // empty text instead of reading the buffer.
        if (code == NoError && capacity > 0) {
            std::va_list args;
            va_start(args, format);
            std::vsnprintf(buffer, capacity, rewritten.c_str(), args);
            va_end(args);
        }
        host.record(
            {"formatText",
             {static_cast<std::int64_t>(capacity)},
             {},
             {format, code == NoError && capacity > 0 ? std::string(buffer) : std::string()},
             {buffer},
             code});
        return code;
    }

    static ErrorCode copyText(char* buffer, std::size_t capacity, const char* text) {
        RecordingHost& host = *current();
        const ErrorCode code = host.nextResult("copyText");
        host.record(
            {"copyText", {static_cast<std::int64_t>(capacity)}, {}, {text}, {buffer}, code});
        if (code == NoError && capacity > 0) {
            // One byte is left for the terminator: a capacity of 4 turns "hello" into "hel". The
            // test for a zero capacity above keeps this subtraction from wrapping around.
            const std::size_t length = std::min(std::strlen(text), capacity - 1);
            std::memcpy(buffer, text, length);
            buffer[length] = '\0';
        }
        return code;
    }

    // ---- Entry 1 of the effect record ----

    static ErrorCode interruptHook(EffectRef effectRef, std::int32_t done, std::int32_t total) {
        RecordingHost& host = hostOf(effectRef);
        // Kept in a list of its own as well as in the call log, so tests can read the progress
        // figures directly.
        host.interrupts_.push_back({effectRef, done, total});
        const ErrorCode code = host.nextResult("interruptHook");
        host.record({"interruptHook", {done, total}, {}, {}, {effectRef}, code});
        return code;
    }

    // ---- Entry 2 outside the module's transform calls ----

    static ErrorCode transformHook(EffectRef effectRef, std::int32_t done, std::int32_t total) {
        RecordingHost& host = hostOf(effectRef);
        // Logged under a name of its own and without nextResult, so it does not shift the counts
        // that planned failures rely on.
        host.record({"hostTransformHook", {done, total}, {}, {}, {effectRef}, NoError});
        return NoError;
    }
};

// Gives the host's own transform hook a plain function with a fixed address, which the constructor
// installs in the effect record.
ErrorCode hostTransformHook(EffectRef effectRef, std::int32_t done, std::int32_t total) {
    return RecordingHost::Impl::transformHook(effectRef, done, total);
}

// ---------------------------------------------------------------------------

RecordingHost::RecordingHost() {
    currentHost = this;

    // The functions are matched to the table's fields by position, so their order here must follow
    // the declaration.
    in_.callbacks = HostCallbacks{
        Impl::checkoutParam,  Impl::checkinParam,      Impl::addParam,  Impl::abortCheck,
        Impl::reportProgress, Impl::createStringTable, Impl::getString, Impl::releaseStringTable};
    utilities_ = HostUtilities{
        Impl::copyImage,      Impl::fillImage, Impl::newImage,      Impl::disposeImage,
        Impl::transformImage, Impl::newHandle, Impl::disposeHandle, Impl::pow,
        Impl::formatText,     Impl::copyText};
    // This pointer, the context, the record and the parameter pointers set below lead into this
    // object, so it must stay at one address while in use.
    in_.utilities = &utilities_;

    record_.hostContext = this;
    record_.interruptHook = Impl::interruptHook;
    record_.transformHook = hostTransformHook;
    in_.effectRef = &record_;
    in_.quality = QualityHigh;
    in_.currentTime = 0;
    // A step of 100 at scale 2400 is 1/24 s. The shutter starts closed, so a test of motion blur
    // has to open it.
    in_.timeStep = 100;
    in_.timeScale = 2400;
    in_.shutterAngle = 0;
    in_.globalData = nullptr;

    // Set once: later changes replace the values in place, so these pointers remain good.
    for (std::size_t i = 0; i < paramValues_.size(); ++i) paramPointers_[i] = &paramValues_[i];
    setLayer(100, 100);
}

RecordingHost::~RecordingHost() {
    // A newer host may have taken over, and its registration must survive the end of an older one.
    // The older host is not restored when the newer one goes.
    if (currentHost == this) currentHost = nullptr;
}

RecordingHost* RecordingHost::current() { return currentHost; }

std::vector<std::string> RecordingHost::callNames() const {
    std::vector<std::string> names;
    names.reserve(calls_.size());
    for (const Call& call : calls_) names.push_back(call.op);
    return names;
}

// Returns copies, so position n is the nth call of this operation, counted from 0, and later calls
// do not change it.
std::vector<Call> RecordingHost::callsOf(const std::string& op) const {
    std::vector<Call> selected;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(selected),
                 [&](const Call& call) { return call.op == op; });
    return selected;
}

int RecordingHost::countOf(const std::string& op) const {
    return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                          [&](const Call& call) { return call.op == op; }));
}

// Empties the logs only. Call counts, planned failures and whatever is still acquired stay, so the
// nth call of failOn goes on counting from the host's construction.
void RecordingHost::clearCalls() {
    calls_.clear();
    transforms_.clear();
    checkouts_.clear();
    addedParams_.clear();
    interrupts_.clear();
}

// The count starts at 1 and is kept per operation. Several failures can be planned for one
// operation, such as check-ins 3 and 7.
void RecordingHost::failOn(const std::string& op, int nth, ErrorCode code) {
    failures_.emplace(op, Failure{nth, code});
}

void RecordingHost::failAll(const std::string& op, ErrorCode code) {
    // Number 0 marks the failure as meant for each call, since real calls are counted from 1.
    failures_.emplace(op, Failure{0, code});
}

// Both counters advance once per call, so an operation must ask for its result exactly once or
// later planned failures would hit the wrong call.
ErrorCode RecordingHost::nextResult(const std::string& op) {
    const int nth = ++callCounts_[op];
    // Counts calls across all operations and takes precedence over the failures planned by name.
    if (++operations_ == failAtIndex_) return failAtCode_;
    ErrorCode result = NoError;
    const auto [first, last] = failures_.equal_range(op);
    for (auto it = first; it != last; ++it) {
        if (it->second.nth == nth) return it->second.code;  // a chosen call wins
        if (it->second.nth == 0) result = it->second.code;
    }
    return result;
}

Call& RecordingHost::record(Call call) {
    calls_.push_back(std::move(call));
    return calls_.back();
}

// Bad releases are reported beside what is still held, so releasing something twice fails a leak
// check just as forgetting it does.
Outstanding RecordingHost::outstanding() const {
    Outstanding o;
    o.stringTables = static_cast<int>(stringTables_.size());
    o.handles = static_cast<int>(handles_.size());
    // The layer and the images made for tests sit in the same map but belong to the host, so they
    // are left out.
    o.images =
        static_cast<int>(std::count_if(images_.begin(), images_.end(), [](const auto& entry) {
            return entry.second->fromNewImage;
        }));
    o.checkouts = static_cast<int>(checkedOut_.size());
    o.badReleases = badReleases_;
    return o;
}

::testing::AssertionResult RecordingHost::nothingLeaked() const {
    const Outstanding o = outstanding();
    if (o == Outstanding{}) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "outstanding: " << o.stringTables << " string table(s), " << o.handles
           << " handle(s), " << o.images << " image(s), " << o.checkouts
           << " checked-out parameter(s); " << o.badReleases << " bad release(s)";
}

ImageWorld RecordingHost::allocateImage(std::int32_t width, std::int32_t height, bool bottomUp,
                                        std::int32_t padding, bool fromNewImage) {
    auto owned = std::make_unique<OwnedImage>();
    owned->fromNewImage = fromNewImage;
    // Negative sizes count as zero. A width of 10 with 8 bytes of padding gives a stride of 48.
    const std::int32_t stride = 4 * std::max(width, 0) + std::max(padding, 0);
    const std::size_t rows = static_cast<std::size_t>(std::max(height, 0));
    // At least one byte, so that every image has a distinct, non-null address.
    const std::size_t body = std::max<std::size_t>(static_cast<std::size_t>(stride) * rows, 1);
    owned->guard = static_cast<std::size_t>(guardBytes_);
    owned->stride = static_cast<std::size_t>(stride);
    owned->rows = rows;
    owned->rowPixelBytes = 4 * static_cast<std::size_t>(std::max(width, 0));
    if (owned->guard == 0) {
        owned->bytes.assign(body, 0);
    } else {
        // The pattern everywhere, then zeroed pixels.
        owned->bytes.assign(body + 2 * owned->guard, GuardPattern);
        // Only the pixels are cleared. The row padding keeps the pattern, so a write past the end
        // of a row is noticed as well as one outside the image.
        for (std::size_t row = 0; row < rows; ++row) {
            std::memset(owned->bytes.data() + owned->guard + row * owned->stride, 0,
                        owned->rowPixelBytes);
        }
    }
    ImageWorld world{};
    world.width = width;
    world.height = height;
    world.rowBytes = bottomUp ? -stride : stride;
    world.data = owned->bytes.data() + owned->guard;
    // Row 0 of a bottom-up image is the last one in memory: with 3 rows and a stride of 40 the
    // data starts at byte 80 of the body, and the negative rowBytes leads to 40 and then 0.
    if (bottomUp && rows > 0) world.data += static_cast<std::ptrdiff_t>(rows - 1) * stride;
    // The private pointer is the key under which disposeImage finds the image again.
    world.hostPrivate = owned.get();
    images_.emplace(owned.get(), std::move(owned));
    return world;
}

bool RecordingHost::OwnedImage::intact() const {
    // Without guard bytes the whole block was zeroed, so there is no pattern to compare, not even
    // in the row padding.
    if (guard == 0) return true;
    auto holdsPattern = [&](std::size_t from, std::size_t to) {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t b) { return b == GuardPattern; });
    };
    // One guard lies before the first row and one after the last.
    if (!holdsPattern(0, guard) || !holdsPattern(bytes.size() - guard, bytes.size())) return false;
    for (std::size_t row = 0; row < rows; ++row) {
        // The padding runs from the end of the row's pixels to the start of the next row; without
        // padding the range is empty and passes.
        const std::size_t start = guard + row * stride;
        if (!holdsPattern(start + rowPixelBytes, start + stride)) return false;
    }
    return true;
}

::testing::AssertionResult RecordingHost::guardsIntact() const {
    // Looks at all the images still held, the layer and test images included; those already
    // disposed of were examined at that moment and are in the counter.
    const auto damaged = std::count_if(images_.begin(), images_.end(),
                                       [](const auto& entry) { return !entry.second->intact(); });
    if (damaged == 0 && damagedDisposedImages_ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "bytes outside the pixels changed: " << damaged << " image(s) held, "
           << damagedDisposedImages_ << " disposed of";
}

ImageWorld* RecordingHost::makeImage(std::int32_t width, std::int32_t height, bool bottomUp) {
    // Kept as a node of its own so the address stays valid.
    testImages_.push_back(
        std::make_unique<ImageWorld>(allocateImage(width, height, bottomUp, 0, false)));
    return testImages_.back().get();
}

// Call this before setting any control, since parameters 1 to 8 go back to their defaults. The
// returned pointer is the layer slot itself, so a later call changes what it shows.
ImageWorld* RecordingHost::setLayer(std::int32_t width, std::int32_t height, bool bottomUp) {
    paramValues_[0] = EffectParam{};
    paramValues_[0].paramType = ParamLayer;
    paramValues_[0].u.layer = allocateImage(width, height, bottomUp, 0, false);
    resetParamDefaults();
    return &paramValues_[0].u.layer;
}

// The point goes to the middle of the layer, 50.5 for a width of 101, and the four sliders to 100
// %. Functions given to setParamAt are not removed and still take precedence at check-out.
void RecordingHost::resetParamDefaults() {
    const ImageWorld& layerImage = paramValues_[0].u.layer;
    paramValues_[1] = pointParam(layerImage.width / 2.0, layerImage.height / 2.0);
    for (std::size_t i = 2; i <= 5; ++i) paramValues_[i] = sliderParam(100.0);
    paramValues_[6] = checkboxParam(false);
    paramValues_[7] = angleParam(0.0);
    paramValues_[8] = checkboxParam(false);
}

void RecordingHost::setParamAt(std::int32_t index, ParamAtTime value) {
    // Affects check-outs only; code that reads the parameter array directly still sees the stored
    // value.
    paramsAtTime_[index] = std::move(value);
}

void RecordingHost::setString(std::int32_t index, std::string text) {
    stringOverrides_[index] = std::move(text);
}

}  // namespace quiltra::test
