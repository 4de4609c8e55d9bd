// copyImage between rectangles of different sizes: a separable smooth
// resampling in premultiplied floats, horizontal pass first.
#pragma once

#include <cstdint>

#include "filter_plan.h"
#include "refhost/image.h"
#include "refhost/services.h"

namespace refhost::detail {

// One source row through the horizontal pass: for each output i of px,
// out[4 i .. 4 i + 4) = the sum over its taps k, in order, of
// (1, r, g, b) * (a * w_k) of source pixel px.first[i] + k, from 0. The
// alpha lane is thus a * w and the colour premultiplied.
void resizeRowPlain(float* out, const Pixel* source, const FilterPlan& px);

// The same bits, two outputs a step in wide vectors where the processor
// has them.
void resizeRow(float* out, const Pixel* source, const FilterPlan& px);

// One destination row from the vertical pass's sums, four floats a pixel
// as resizeRow makes them: pixel i is unpremultiply(p[4 i] .. p[4 i + 3])
// with alpha roundByte(p[4 i]), wide where the processor allows.
void unpremultiplyRow(Pixel* d, const float* p, std::int32_t n);

// Drops the taps of zero weight at either end of each output's taps: each
// adds an exact +0 to a sum of non-negative terms, which changes no bit.
void trimZeroTaps(FilterPlan& plan);

// Resamples rectangle sr of source into rectangle dr of destination, both
// non-empty and inside their images.
ErrorCode resizeCopy(const ImageWorld& source, const ImageRect& sr, ImageWorld& destination,
                     const ImageRect& dr);

}  // namespace refhost::detail
