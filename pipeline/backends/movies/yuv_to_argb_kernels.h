// What the YUV to ARGB converter's plain loops and its wide kernels share:
// how an output row takes its chroma, and the kernels for the processor's
// vectors. Each kernel does the scalar steps lane by lane and returns where
// it stopped; the plain loops finish the row.
#pragma once

#include <cstdint>

#include "yuv_to_argb.h"

namespace pipeline::media::yuv {

// The largest 15-bit sample.
constexpr int Max15 = (1 << 15) - 1;

// How an output row takes its chroma from the interpolated rows: the
// library's two-tap shortcut, when a row's taps are a plain blend, takes
// the nearer row or the mean of the two rather than the weighted sum.
enum class RowRule { Weighted, First, Mean };

// Chroma of an output row at x from the interpolated rows, in the
// library's 19-bit scale centred on zero.
struct RowChroma {
    static constexpr int MaxTaps = 8;
    RowRule rule;
    int taps;
    const std::int16_t* weights;
    const std::int16_t* u[MaxTaps];
    const std::int16_t* v[MaxTaps];

    void at(int x, int& uOut, int& vOut) const {
        switch (rule) {
            case RowRule::First:
                uOut = (u[0][x] - (128 << 7)) * 4;
                vOut = (v[0][x] - (128 << 7)) * 4;
                return;
            case RowRule::Mean:
                uOut = (u[0][x] + u[1][x] - (128 << 8)) * 2;
                vOut = (v[0][x] + v[1][x] - (128 << 8)) * 2;
                return;
            case RowRule::Weighted:
                break;
        }
        int su = (1 << 9) - (128 << 19), sv = su;
        for (int j = 0; j < taps; ++j) {
            su += u[j][x] * weights[j];
            sv += v[j][x] * weights[j];
        }
        uOut = su >> 10;
        vOut = sv >> 10;
    }
};

// The widest vectors the kernels below use on this processor.
enum class Vectors { None, Avx2, Avx512 };
Vectors widestVectors();

// Chroma taken as it is, `up` bits up to 15.
int identityWide(Vectors vectors, const std::uint8_t* src, int up, std::int16_t* out, int width);
int identityWide(Vectors vectors, const std::uint16_t* src, int up, std::int16_t* out, int width);

// Outputs 2i and 2i + 1 for i in [begin, end) by taps that repeat over the
// run; returns the i it stopped at. Sums are shifted down by `shift`.
int pairsWide(Vectors vectors, const std::uint8_t* src, int srcWidth, int shift, std::int16_t* out,
              int begin, int end, const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps,
              const std::int16_t* oddTaps, int taps);
int pairsWide(Vectors vectors, const std::uint16_t* src, int srcWidth, int shift, std::int16_t* out,
              int begin, int end, const YuvToArgb::PeriodicRun& run, const std::int16_t* evenTaps,
              const std::int16_t* oddTaps, int taps);

// A weighted row's pixels from the start; luma is shifted up by `lumaShift`.
int rowWide(Vectors vectors, const YuvToArgb::Matrix& m, const std::uint8_t* luma, int lumaShift,
            const RowChroma& chroma, std::uint32_t* out, int width);
int rowWide(Vectors vectors, const YuvToArgb::Matrix& m, const std::uint16_t* luma, int lumaShift,
            const RowChroma& chroma, std::uint32_t* out, int width);

}  // namespace pipeline::media::yuv
