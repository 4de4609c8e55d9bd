// The innermost loops of resampling and compositing, over whole rows.
//
// Each kernel is built for the processor's wide vectors as well as for the
// baseline (and the two that carry most of a blurred tile's work for 512-bit
// vectors too), and the one the processor runs is picked at load time. Every
// lane does the single-precision operations of the scalar definition in the
// same order, and no product is fused into its sum, so each build gives the
// same bits as the plain loops the tests hold them against.
#pragma once

#include <cstdint>

#include "composite.h"
#include "refhost/image.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define REFHOST_X86_DISPATCH 1
// The compiler builds a function marked so once per target and resolves each
// call to the widest one the processor has.
#define REFHOST_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define REFHOST_X86_DISPATCH 0
#define REFHOST_WIDE_CLONES
#endif

namespace refhost::detail {

// out[e] += w0 * a[e] + w1 * b[e], for e in [0, n).
void addWeightedPair(float* out, const float* a, float w0, const float* b, float w1,
                     std::int32_t n);

// out[e] += w * a[e].
void addWeighted(float* out, const float* a, float w, std::int32_t n);

// out[e] = w0 * t[e] + w1 * t[e + 4]: each sample and its right neighbour.
void blendNeighbours(float* out, const float* t, float w0, float w1, std::int32_t n);

// The same with weights of its own for every pixel, the pair w[2 i],
// w[2 i + 1] as a filter plan holds them: out[4 i + c] = w[2 i] * t[4 i + c]
// + w[2 i + 1] * t[4 i + c + 4], for pixels i in [0, pixels).
void blendNeighboursPaired(float* out, const float* t, const float* w, std::int32_t pixels);

// blendNeighbours and addWeightedPair in one pass:
// b[e] = u0 * t[e] + u1 * t[e + 4], then out[e] += w0 * a[e] + w1 * b[e].
void blendNeighboursAndAdd(float* out, const float* a, float w0, float* b, float w1, const float* t,
                           float u0, float u1, std::int32_t n);

// out[e] = w * t[e].
void scaleRow(float* out, const float* t, float w, std::int32_t n);

// out[e] = bytes[e]: the channels of n / 4 pixels as they stand.
void bytesToFloats(float* out, const std::uint8_t* bytes, std::int32_t n);

// n pixels in premultiplied floats (a, r * a, g * a, b * a).
void premultiplyRow(float* out, const Pixel* s, std::int32_t n);

// alphaAddRow (composite.h) for whole pixels, eight at a time where the
// destination is transparent: exactly the same pixels.
void alphaAddPixels(const Pixel* s, Pixel* d, std::int32_t n);

// alphaAddRow onto transparent black pixels, which is a copy of each
// source pixel that has alpha and transparent black for each that has none.
void alphaAddOntoClear(const Pixel* s, Pixel* d, std::int32_t n);

// The same, written past the caches: for an output larger than they are,
// which plain stores would first read in only to overwrite it.
void alphaAddOntoClearStreamed(const Pixel* s, Pixel* d, std::int32_t n);
// Streamed stores are ordered with later ones only past this fence: call it
// before the rows written are handed to other threads.
void streamedStoresDone();

// Alpha add of n premultiplied samples, each scaled by weight, onto d:
// exactly compositeRowAs<TransferAlphaAdd, rounding>.
void alphaAddSamples(const float* src, float weight, Pixel* d, std::int32_t n,
                     AlphaRounding rounding);

}  // namespace refhost::detail
