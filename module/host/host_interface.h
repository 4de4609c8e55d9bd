// The contract between the Quiltra module and every host that loads it.
//
// Plain, standard-layout records and tables of function pointers with C
// linkage semantics: the module and the host may be built by different
// compilers, so nothing here uses C++ features that change the layout
// (no virtuals, no references, no std types). Field order is fixed; the
// fields the module does not read are the host's to use.
//
// Choices this interface makes where the records leave room:
//   * Pixels are 4 bytes, 8 bits a channel, in the order A, R, G, B. Pixel
//     (x, y) lies at data + y * rowBytes + 4 * x with y * rowBytes formed as a
//     pointer-width signed product; a negative rowBytes is a bottom-up image.
//   * A Matrix3 maps column vectors: (x', y', w') = mat * (x, y, 1), so the
//     translation sits in mat[0][2] and mat[1][2]. The host divides by w'.
//   * Text buffers are passed with their capacity; the host never writes
//     more than capacity bytes, terminator included.
//   * HostOutput::message holds MessageCapacity bytes.
#pragma once

#include <cstddef>
#include <cstdint>

using ErrorCode = std::int32_t;

// The module's own codes, which a host must understand. Every other non-zero
// code the module returns is one the host gave it, passed back unchanged.
inline constexpr ErrorCode NoError = 0;
// Code 4: the module could not get the memory it needed (for its registration
// list or its global block), or a command came without a global set-up that
// succeeded.
inline constexpr ErrorCode ErrorRegistrationOutOfMemory = 4;  // no registration list
inline constexpr ErrorCode ErrorGlobalSetupFailed = 4;        // no global block, made or given
inline constexpr ErrorCode ErrorInvalidLayout = 123;          // a tile layout that was never built
inline constexpr ErrorCode ErrorOutputTooLarge = 516;         // frame set-up refused the size

// Command selectors, the first argument of FilterMain.
inline constexpr std::int32_t CommandAbout = 0;
inline constexpr std::int32_t CommandGlobalSetup = 1;
inline constexpr std::int32_t CommandGlobalSetdown = 3;
inline constexpr std::int32_t CommandParamsSetup = 4;
inline constexpr std::int32_t CommandFrameSetup = 10;
inline constexpr std::int32_t CommandRender = 11;

// Bits of HostOutput::outFlags.
inline constexpr std::uint32_t OutFlagDisplayMessage = 0x100;

// Capacity in bytes of HostOutput::message, terminator included.
inline constexpr std::size_t MessageCapacity = 512;

// Capacity in bytes of EffectParam::name and the slider's texts.
inline constexpr std::size_t ParamNameCapacity = 32;

// ---------------------------------------------------------------------------
// Images

struct ImageWorld {
    std::uint8_t* data;     // none (nullptr) until the host allocates pixels
    std::int32_t rowBytes;  // bytes from one row to the next; negative for bottom-up
    std::int32_t width;
    std::int32_t height;
    void* hostPrivate;  // the host's own bookkeeping for this image
};

struct ImageRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

struct Pixel8 {
    std::uint8_t alpha;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

struct Matrix3 {
    double mat[3][3];  // mat[row][column], column-vector convention (see above)
};

// How the host's transform composites a source over the destination.
struct CompositeMode {
    std::int32_t transferMode;
    std::int32_t randomSeed;
    std::uint8_t opacity;     // 255 = opaque
    std::uint8_t colorOnly;   // boolean
    std::uint16_t opacity16;  // 32768 = opaque
};

// Transfer modes the reference host implements.
inline constexpr std::int32_t TransferCopy = 1;
inline constexpr std::int32_t TransferOver = 2;
inline constexpr std::int32_t TransferAlphaAdd = 22;

// Quality levels of HostInput::quality.
inline constexpr std::int32_t QualityDraft = 0;
inline constexpr std::int32_t QualityHigh = 1;

// A mask image for the transform; this module always passes none.
struct MaskWorld {
    ImageWorld mask;
    std::int32_t offsetX;
    std::int32_t offsetY;
    std::int32_t what;
};

// ---------------------------------------------------------------------------
// The effect-reference record: host-owned, beginning with three
// pointer-sized entries. The host's transform calls entry 2 every few rows
// with (effectRef, rows done, rows total) and stops on a non-zero result.

struct EffectRecord;
using EffectRef = EffectRecord*;
using EffectHook = ErrorCode (*)(EffectRef effectRef, std::int32_t done, std::int32_t total);

struct EffectRecord {
    void* hostContext;         // entry 0
    EffectHook interruptHook;  // entry 1
    EffectHook transformHook;  // entry 2
};

// ---------------------------------------------------------------------------
// Parameters

inline constexpr std::int32_t ParamLayer = 0;
inline constexpr std::int32_t ParamFixedSlider = 2;
inline constexpr std::int32_t ParamAngle = 3;
inline constexpr std::int32_t ParamCheckbox = 4;
inline constexpr std::int32_t ParamPoint = 6;

inline constexpr std::int32_t AppendParam = -1;  // addParam index: after those added before

struct PointValue {
    std::int32_t xValue;  // 16.16
    std::int32_t yValue;  // 16.16
    std::uint8_t reserved[3];
    std::uint8_t options;
    std::int32_t xDefault;  // 16.16, percent of the layer size
    std::int32_t yDefault;
};

struct SliderValue {
    std::int32_t value;  // 16.16
    char valueText[ParamNameCapacity];
    char valueDescription[ParamNameCapacity];
    std::int32_t validMin;
    std::int32_t validMax;
    std::int32_t sliderMin;
    std::int32_t sliderMax;
    std::int32_t defaultValue;
    std::int32_t displaySetting;
};

struct CheckboxValue {
    std::int32_t value;  // lowest byte non-zero: on
    std::uint8_t defaultValue;
    std::uint8_t reserved[3];
    const char* label;  // text shown beside the box, owned by the string table
};

struct AngleValue {
    std::int32_t value;  // 16.16 degrees
    std::int32_t defaultValue;
};

union ParamValue {
    ImageWorld layer;
    PointValue point;
    SliderValue slider;
    CheckboxValue checkbox;
    AngleValue angle;
};

struct EffectParam {
    std::int32_t paramType;
    char name[ParamNameCapacity];
    std::int32_t paramFlags;
    ParamValue u;
};

// ---------------------------------------------------------------------------
// Localised texts. The module describes its texts with a StringTable; the
// host loads it and hands back an opaque reference in the same variable.

struct StringEntry {
    const char* text;  // "key=default text"; none in the closing entry
    std::uintptr_t word1;
    std::uintptr_t word2;
    std::uintptr_t word3;
};

struct StringTable {
    const char* name;
    std::int32_t count;  // entries, the closing one included
    StringEntry* entries;
};

using StringTableRef = void*;

// Blocks the host keeps for the module: a reference to a reference to a block.
using Handle = void**;

// ---------------------------------------------------------------------------
// The host's tables

struct HostCallbacks {
    ErrorCode (*checkoutParam)(EffectRef effectRef, std::int32_t index, std::int32_t time,
                               std::int32_t timeStep, std::int32_t timeScale, EffectParam* param);
    ErrorCode (*checkinParam)(EffectRef effectRef, EffectParam* param);
    ErrorCode (*addParam)(EffectRef effectRef, std::int32_t index, EffectParam* param);
    ErrorCode (*abortCheck)(EffectRef effectRef);
    ErrorCode (*reportProgress)(EffectRef effectRef, std::int32_t done, std::int32_t total);
    ErrorCode (*createStringTable)(StringTableRef* table, std::int32_t flags);
    const char* (*getString)(StringTableRef table, std::int32_t index, std::int32_t, std::int32_t);
    ErrorCode (*releaseStringTable)(StringTableRef* table);
};

struct HostUtilities {
    // Whole source scaled to fit the whole destination when no rectangles are given.
    ErrorCode (*copyImage)(EffectRef effectRef, const ImageWorld* source, ImageWorld* destination,
                           const ImageRect* sourceRect, const ImageRect* destinationRect);
    // No colour and no rectangle: every byte of the image becomes 0.
    ErrorCode (*fillImage)(EffectRef effectRef, const Pixel8* colour, const ImageRect* rect,
                           ImageWorld* image);
    ErrorCode (*newImage)(EffectRef effectRef, std::int32_t width, std::int32_t height,
                          std::uint32_t flags, ImageWorld* image);
    ErrorCode (*disposeImage)(EffectRef effectRef, ImageWorld* image);
    // Draws source through each matrix (source to output when sourceToDestination
    // is set) and averages the matrixCount renderings before compositing.
    ErrorCode (*transformImage)(EffectRef effectRef, std::int32_t quality, std::uint32_t modeFlags,
                                std::int32_t field, const ImageWorld* source,
                                const CompositeMode* compositeMode, const MaskWorld* mask,
                                const Matrix3* matrices, std::int32_t matrixCount,
                                std::uint8_t sourceToDestination, const ImageRect* destinationRect,
                                ImageWorld* destination);
    Handle (*newHandle)(std::size_t size);
    void (*disposeHandle)(Handle handle);
    double (*pow)(double x, double y);
    // printf rules over 32-bit integer arguments; "%ld" takes a 32-bit integer.
    ErrorCode (*formatText)(char* buffer, std::size_t capacity, const char* format, ...);
    ErrorCode (*copyText)(char* buffer, std::size_t capacity, const char* text);
};

struct HostInput {
    HostCallbacks callbacks;
    const HostUtilities* utilities;
    EffectRef effectRef;
    std::int32_t quality;
    std::int32_t currentTime;
    std::int32_t timeStep;
    std::int32_t timeScale;
    std::int32_t shutterAngle;  // 16.16 part of the time step; 65536 = open for all of it
    Handle globalData;
};

struct HostOutput {
    std::uint32_t version;
    Handle globalData;
    std::int32_t numParams;
    std::int32_t outWidth;
    std::int32_t outHeight;
    std::int32_t outOriginX;
    std::int32_t outOriginY;
    std::uint32_t outFlags;
    char message[MessageCapacity];
    std::uint32_t outFlags2;
};

// ---------------------------------------------------------------------------
// The module's two exported entry points.

using RegisterEffectFn = ErrorCode (*)(void* hostContext, const char* nameKey,
                                       const char* matchName, const char* categoryKey,
                                       const char* entryPointName, std::int32_t kind, std::int32_t,
                                       std::int32_t, std::int32_t extraInfo);

using FilterMainFn = ErrorCode (*)(std::int32_t selector, HostInput* in, HostOutput* out,
                                   EffectParam* params[], ImageWorld* output);

using PluginDataEntryFn = ErrorCode (*)(void* hostContext, RegisterEffectFn registerEffect);

inline constexpr const char* FilterMainSymbol = "FilterMain";
inline constexpr const char* PluginDataEntrySymbol = "PluginDataEntryFunction";

extern "C" {
ErrorCode FilterMain(std::int32_t selector, HostInput* in, HostOutput* out, EffectParam* params[],
                     ImageWorld* output);
ErrorCode PluginDataEntryFunction(void* hostContext, RegisterEffectFn registerEffect);
}
