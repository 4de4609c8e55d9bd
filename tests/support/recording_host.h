// A host for unit tests of the module: it implements every operation of
// HostCallbacks and HostUtilities, records each call in order with its
// arguments, can be told to make chosen calls fail, and counts what the
// module acquires and has not released.
//
// Typical use:
//
//     quiltra::test::RecordingHost host;
//     host.failOn("newImage", 2, 77);            // the second newImage fails with 77
//     ErrorCode code = renderFrame(host.in(), host.out(), host.params(), host.output(64, 64));
//     EXPECT_EQ(host.callNames(), (std::vector<std::string>{"fillImage", "newImage", ...}));
//     EXPECT_TRUE(host.nothingLeaked());
//
// Operation names are the field names of the two tables ("checkoutParam",
// "transformImage", ...), plus "interruptHook" for calls of entry 1 of the
// effect record and "hostTransformHook" for calls of the host's own entry 2
// (which the module's transform calls should never reach).
//
// Include as "support/recording_host.h"; link quiltra_test_host.
//
// Images, handles and string tables are real: newImage allocates zeroed
// pixels the module can write, newHandle a zeroed block, createStringTable
// copies the module's texts. Everything the host hands out is freed when the
// host is destroyed, so a leaking test reports the leak instead of crashing.
//
// The operations without an effect reference (string tables, handles, pow,
// text) find their host through a thread-local "current host", set by the
// constructor and cleared by the destructor: one host per thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"

namespace quiltra::test {

// What the host returns for arguments it cannot serve (an unknown parameter
// index, an image without pixels, a negative size), apart from chosen failures.
inline constexpr ErrorCode HostBadArgument = 9;

// One recorded call: the operation's name and its arguments by kind, each
// list in argument order. Records the result the host returned.
struct Call {
    std::string op;
    std::vector<std::int64_t> ints;     // integer and boolean arguments
    std::vector<double> numbers;        // floating-point arguments
    std::vector<std::string> texts;     // text arguments (and the text produced, for text ops)
    std::vector<const void*> pointers;  // pointer arguments, effectRef first where there is one
    ErrorCode result = NoError;
};

// Everything transformImage received, copied at the time of the call.
struct TransformCall {
    EffectRef effectRef = nullptr;
    std::int32_t quality = 0;
    std::uint32_t modeFlags = 0;
    std::int32_t field = 0;
    const ImageWorld* source = nullptr;
    ImageWorld sourceWorld{};                    // *source at the time of the call
    std::optional<CompositeMode> compositeMode;  // empty when none was passed
    const MaskWorld* mask = nullptr;
    std::int32_t matrixCount = 0;
    std::vector<Matrix3> matrices;  // all matrixCount of them (none when the pointer was null)
    std::uint8_t sourceToDestination = 0;
    std::optional<ImageRect> destinationRect;
    ImageWorld* destination = nullptr;
    EffectHook transformHook = nullptr;   // entry 2 of the effect record during the call
    std::optional<ErrorCode> hookResult;  // what entry 2 returned, when the host called it
};

struct CheckoutCall {
    std::int32_t index = 0;
    std::int32_t time = 0;
    std::int32_t timeStep = 0;
    std::int32_t timeScale = 0;
    EffectParam* param = nullptr;
};

struct InterruptCall {
    EffectRef effectRef = nullptr;
    std::int32_t done = 0;
    std::int32_t total = 0;
};

// What the module has acquired and not yet released.
struct Outstanding {
    int stringTables = 0;
    int handles = 0;
    int images = 0;       // made by newImage, not yet given to disposeImage
    int checkouts = 0;    // checked out, not yet checked in
    int badReleases = 0;  // releases of something the host never handed out (or twice)
    bool operator==(const Outstanding&) const = default;
};

// The module's StringTable as createStringTable received it.
struct ReceivedStringTable {
    std::string name;
    std::int32_t count = 0;
    struct Entry {
        std::optional<std::string> text;  // empty for a null text
        std::uintptr_t word1 = 0;
        std::uintptr_t word2 = 0;
        std::uintptr_t word3 = 0;
    };
    std::vector<Entry> entries;
    std::int32_t flags = 0;
};

// Parameter values in the units the host stores (16.16 fixed point).
std::int32_t toFixed(double value);
EffectParam pointParam(double x, double y);  // layer pixels
EffectParam sliderParam(double percent);
EffectParam angleParam(double degrees);
EffectParam checkboxParam(bool on);

// Byte address of pixel (x, y) of an image, for either row direction.
std::uint8_t* pixelAt(const ImageWorld& image, std::int32_t x, std::int32_t y);

// Entry 2 of the effect record as the host keeps it outside the module's
// transform calls; the module must put it back after each call. Recorded as
// "hostTransformHook".
ErrorCode hostTransformHook(EffectRef effectRef, std::int32_t done, std::int32_t total);

class RecordingHost {
  public:
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The host that the operations without an effect reference use.
    static RecordingHost* current();

    // The records for a command. in()'s tables are wired to this host, its
    // effectRef to effectRecord(); time 0, step 100, scale 2400, quality high,
    // shutter angle 0, no global data. Tests may change any field.
    HostInput* in() { return &in_; }
    HostOutput* out() { return &out_; }
    EffectRecord* effectRecord() { return &record_; }

    // ---- Recorded calls --------------------------------------------------
    const std::vector<Call>& calls() const { return calls_; }
    std::vector<std::string> callNames() const;
    std::vector<Call> callsOf(const std::string& op) const;
    int countOf(const std::string& op) const;
    const std::vector<TransformCall>& transforms() const { return transforms_; }
    const std::vector<CheckoutCall>& checkouts() const { return checkouts_; }
    const std::vector<EffectParam>& addedParams() const { return addedParams_; }
    const std::vector<InterruptCall>& interrupts() const { return interrupts_; }
    // The most recent table that createStringTable received (none before).
    const std::optional<ReceivedStringTable>& receivedStringTable() const { return receivedTable_; }
    // Forgets the recorded calls (not the counts of what is outstanding).
    void clearCalls();

    // ---- Results -----------------------------------------------------------
    // The nth call (1-based, counted from the host's creation) of op returns
    // code. Operations returning a pointer return none instead; releases that
    // fail still release, so the leak counts follow what the module handed back.
    void failOn(const std::string& op, int nth, ErrorCode code);
    // Every later call of op returns code (reportProgress, abortCheck,
    // interruptHook: their result, e.g. a request to stop).
    void failAll(const std::string& op, ErrorCode code);
    // The index-th operation (1-based, counted over every operation with a
    // result from the host's creation on) returns code, whatever it is: the
    // fault sweep's way of failing each call in turn. Operations returning a
    // pointer return none; pow and disposeHandle, which have no result to
    // fail, are counted all the same.
    void failAt(int index, ErrorCode code) {
        failAtIndex_ = index;
        failAtCode_ = code;
    }
    // How many operations have been counted so far.
    int operationCount() const { return operations_; }

    // ---- Leaks -----------------------------------------------------------
    Outstanding outstanding() const;
    ::testing::AssertionResult nothingLeaked() const;

    // ---- Images ----------------------------------------------------------
    // newImage makes bottom-up images (negative rowBytes, data at the top row)
    // from now on; rowPadding extra bytes end every row.
    void setBottomUpImages(bool bottomUp) { bottomUpImages_ = bottomUp; }
    void setRowPadding(std::int32_t bytes) { rowPadding_ = bytes; }
    // An image owned by the test (not counted as acquired by the module), with
    // zeroed pixels; lives as long as the host.
    ImageWorld* makeImage(std::int32_t width, std::int32_t height, bool bottomUp = false);
    // The images newImage made and the module has not disposed of.
    int liveImages() const { return outstanding().images; }
    // Every image allocated from now on (by newImage, makeImage or setLayer)
    // lies between `bytes` guard bytes before and after it, and its row
    // padding too holds the guard pattern: nothing outside its pixels may
    // change. guardsIntact() checks every image still held and every one
    // disposed of since.
    void setGuardBytes(std::int32_t bytes) { guardBytes_ = std::max(bytes, 0); }
    ::testing::AssertionResult guardsIntact() const;

    // transformImage calls entry 2 of the effect record once per call with
    // (effectRef, done, total) and returns its non-zero result.
    void setCallTransformHook(bool call, std::int32_t done = 1, std::int32_t total = 2) {
        callTransformHook_ = call;
        hookDone_ = done;
        hookTotal_ = total;
    }

    // ---- Parameters --------------------------------------------------------
    // The parameter array of a frame set-up or render: params()[0] is the
    // layer, 1 to 8 the controls at the effect's defaults (Tile Center at the
    // layer's centre, sizes 100 %, phase 0, both checkboxes off).
    EffectParam** params() { return paramPointers_.data(); }
    EffectParam& param(std::int32_t index) {
        return paramValues_.at(static_cast<std::size_t>(index));
    }
    // Gives the layer a new zeroed image of this size and moves Tile Center
    // to its centre. The host starts with a 100 x 100 layer.
    ImageWorld* setLayer(std::int32_t width, std::int32_t height, bool bottomUp = false);
    ImageWorld* layer() { return &paramValues_[0].u.layer; }
    // An output image of this size, owned by the test.
    ImageWorld* output(std::int32_t width, std::int32_t height, bool bottomUp = false) {
        return makeImage(width, height, bottomUp);
    }

    // What checkoutParam gives for index: by default params()[index] as it
    // stands at the time of the check-out; a function of the requested time
    // (time, timeStep, timeScale) once set.
    using ParamAtTime = std::function<EffectParam(std::int32_t time, std::int32_t timeStep,
                                                  std::int32_t timeScale)>;
    void setParamAt(std::int32_t index, ParamAtTime value);

    // ---- Texts -----------------------------------------------------------
    // getString returns this text for index instead of the table's default.
    void setString(std::int32_t index, std::string text);
    // When createStringTable is made to fail it still makes its table and
    // leaves the reference in the module's variable, as some hosts do; the
    // module must release it.
    void setFailedStringTableKeepsReference(bool keep) { failedTableKeepsReference_ = keep; }

    // The host's side of the operations, public for the C callbacks only.
    struct Impl;

  private:
    friend struct Impl;

    struct OwnedImage {
        std::vector<std::uint8_t> bytes;
        bool fromNewImage = false;
        // Guard bytes before and after the rows; the padding of each row
        // (past 4 * width bytes of a stride) holds the pattern too.
        std::size_t guard = 0;
        std::size_t stride = 0;
        std::size_t rows = 0;
        std::size_t rowPixelBytes = 0;
        bool intact() const;
    };
    struct OwnedHandle {
        void* pointer = nullptr;  // the handle points here
        std::vector<std::uint8_t> block;
    };
    struct HostStringTable {
        std::vector<std::string> texts;  // the text after '=' of each entry
    };
    struct Failure {
        int nth = 0;  // 0: every call
        ErrorCode code = NoError;
    };

    // Counts this call of op and returns the result chosen for it (0 if none).
    ErrorCode nextResult(const std::string& op);
    Call& record(Call call);
    ImageWorld allocateImage(std::int32_t width, std::int32_t height, bool bottomUp,
                             std::int32_t padding, bool fromNewImage);
    void resetParamDefaults();

    HostInput in_{};
    HostOutput out_{};
    EffectRecord record_{};
    HostUtilities utilities_{};

    std::vector<Call> calls_;
    std::vector<TransformCall> transforms_;
    std::vector<CheckoutCall> checkouts_;
    std::vector<EffectParam> addedParams_;
    std::vector<InterruptCall> interrupts_;
    std::optional<ReceivedStringTable> receivedTable_;

    std::map<std::string, int> callCounts_;
    std::multimap<std::string, Failure> failures_;

    std::map<void*, std::unique_ptr<OwnedImage>> images_;  // by hostPrivate
    std::list<std::unique_ptr<ImageWorld>> testImages_;
    std::map<Handle, std::unique_ptr<OwnedHandle>> handles_;
    std::map<void*, std::unique_ptr<HostStringTable>> stringTables_;
    std::multimap<EffectParam*, std::int32_t> checkedOut_;
    int badReleases_ = 0;

    bool bottomUpImages_ = false;
    std::int32_t rowPadding_ = 0;
    bool callTransformHook_ = false;
    std::int32_t hookDone_ = 1;
    std::int32_t hookTotal_ = 2;
    bool failedTableKeepsReference_ = false;
    int operations_ = 0;
    int failAtIndex_ = 0;
    ErrorCode failAtCode_ = NoError;
    std::int32_t guardBytes_ = 0;
    int damagedDisposedImages_ = 0;

    std::array<EffectParam, 9> paramValues_{};
    std::array<EffectParam*, 9> paramPointers_{};
    std::map<std::int32_t, ParamAtTime> paramsAtTime_;
    std::map<std::int32_t, std::string> stringOverrides_;
};

}  // namespace quiltra::test
