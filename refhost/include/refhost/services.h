// The host's image and text services, as plain functions.
//
// These are what the module reaches through HostUtilities; the host's
// callbacks are thin wrappers that find the render's state and call these.
// They never throw: every failure is a returned code (refhost/error.h).
//
// Image services work on straight-colour ARGB pixels addressed through
// rowBytes; every filtering and compositing step works in premultiplied
// form internally and stores straight colour again.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "host/host_interface.h"
#include "refhost/host.h"

namespace refhost {

// Scales sourceRect of source onto destinationRect of destination (each the
// whole image when not given): an exact copy when the sizes agree, else a
// separable resample whose support widens with the reduction, so strong
// downscaling averages instead of aliasing. Rectangles must lie inside
// their images. Source and destination must not overlap.
ErrorCode copyImage(const ImageWorld& source, ImageWorld& destination,
                    const ImageRect* sourceRect = nullptr,
                    const ImageRect* destinationRect = nullptr);

// With no colour every byte of rect (the whole image when not given) becomes
// 0; else every pixel of rect, clipped to the image, becomes colour.
ErrorCode fillImage(ImageWorld& image, const Pixel8* colour = nullptr,
                    const ImageRect* rect = nullptr);

// Called every few rows with (rows done, rows total); non-zero stops the
// transform, which returns that code.
using RowHook = std::function<ErrorCode(std::int32_t done, std::int32_t total)>;

// Working memory that a series of transforms reuses: the premultiplied
// source, the renderers' rows and weights. A command keeps one so that its
// hundreds of tile drawings allocate nothing after the first. It belongs to
// one command: a transform that finds it in use by another thread works
// with memory of its own instead.
class TransformScratch {
  public:
    TransformScratch();
    ~TransformScratch();
    TransformScratch(const TransformScratch&) = delete;
    TransformScratch& operator=(const TransformScratch&) = delete;

    // The memory it holds now, in bytes.
    std::size_t bytesHeld() const;

    struct State;
    State& state() { return *state_; }

  private:
    std::unique_ptr<State> state_;
};

struct TransformOptions {
    Quality quality = Quality::High;  // Draft samples the nearest pixel
    bool sourceToDestination = true;  // else the matrices map output to source
    RowHook rowHook;                  // optional
    // Off only in tests: every pixel is then computed by the plain
    // per-pixel definition (no whole-pixel blends, no shared rows, no
    // vector kernels), which the fast paths must match bit for bit.
    bool allowFastPaths = true;
    TransformScratch* scratch = nullptr;  // optional; reused when given
    // Pixel renderings (output pixels times matrices) from which the rows
    // are drawn in bands on the host's shared threads; smaller transforms
    // stay on the calling thread. Either way the pixels are the same.
    std::int64_t parallelFrom = 1 << 15;
};

// Draws source through each matrix and, for several, averages the
// renderings with equal weight (motion blur); then composites the result
// into destination by the mode, clipped to destinationRect (the whole image
// when not given) and to the image. Sampling is at pixel centres; edges get
// the part of each pixel the transformed source covers as alpha. The source
// may be (part of) the destination: it is read as it was before drawing.
ErrorCode transformImage(const ImageWorld& source, std::span<const Matrix3> matrices,
                         const CompositeMode& mode, const ImageRect* destinationRect,
                         ImageWorld& destination, const TransformOptions& options = {});

// printf over 32-bit integer arguments: each of d, i, u, o, x, X (with any
// flags, width, precision and length modifier, "%ld" included) reads an
// int; "%%" writes a percent sign; any other conversion is copied as it
// stands. Never writes more than capacity bytes, terminator included;
// returns HostErrorTruncated when the text was cut.
ErrorCode formatText(char* buffer, std::size_t capacity, const char* format, ...);
ErrorCode formatTextV(char* buffer, std::size_t capacity, const char* format, std::va_list args);

// Copies text, bounded like formatText. A missing text copies as empty.
ErrorCode copyText(char* buffer, std::size_t capacity, const char* text);

}  // namespace refhost
