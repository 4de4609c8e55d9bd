// The swscale calls that turn frames into ARGB and back where our own
// converters step aside, and whose bytes those converters reproduce: made
// in one place, so that the converters' tests hold them to the very calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_handles.h"

namespace pipeline::media {

// Its accurate path with chroma interpolated at full resolution, same size,
// full-range ARGB out of a picture in `format` whose colour space is
// `space` (SWS_CS_*) and range full or limited, sliced over `threads`;
// nullptr when swscale refuses the format.
Scaler yuvToArgbScaler(int width, int height, AVPixelFormat format, int space, bool fullRange,
                       int threads);

// Its accurate path with chroma read at full resolution, same size, full-range
// ARGB into `format`: YUV in colour space `space` (SWS_CS_*), limited range
// unless fullRange, where `format` is YUV; nullptr when swscale refuses the
// format.
Scaler argbToYuvScaler(int width, int height, AVPixelFormat format, int space,
                       bool fullRange = false);

// swscale takes its pictures to have the room past their end that
// av_frame_get_buffer leaves: its packed RGB to ARGB converters write a byte
// past the last pixel (their ARGB is written one byte on), and its vector
// loops read up to 32 bytes past the last ARGB pixel. These two make its
// calls on pictures of ours that end where their last pixel does.

// `frame` by `scaler` (one of yuvToArgbScaler's) into ARGB rows at `dst`,
// `dstStride` apart, through `padded`, a frame of its own that is kept for
// the next call. Returns swscale's code.
int scaleToArgb(SwsContext* scaler, const AVFrame& frame, AVFrame& padded, std::uint8_t* dst,
                std::ptrdiff_t dstStride);

// ARGB rows at `src`, `srcStride` apart, by `scaler` (one of
// argbToYuvScaler's) into `picture`, of their size; the rows that end their
// memory are read from a copy in `tail`, kept for the next call. Returns the
// rows made or swscale's negative code.
int scaleFromArgb(SwsContext* scaler, const std::uint8_t* src, std::ptrdiff_t srcStride,
                  AVFrame& picture, std::vector<std::uint8_t>& tail);

}  // namespace pipeline::media
