// The filters libswscale builds for a picture's chroma in the converters'
// call (a same-size conversion with SWS_BICUBIC, chroma at full
// resolution), made again by the same integer arithmetic, so that our own
// kernels can apply them with its bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace pipeline::media::swscale {

// The unit of a tap across a row (14 bits) and down the rows (12 bits).
inline constexpr int HorizontalOne = 1 << 14, VerticalOne = 1 << 12;
// It pads the filters to these lengths on x86, and the padding moves the
// taps it folds in at the borders.
inline constexpr int HorizontalAlign = 4, VerticalAlign = 2;

struct Filter {
    int taps = 1;
    std::vector<int> position;         // the first source sample of each output sample
    std::vector<std::int16_t> coeffs;  // taps per output sample
    bool identity = false;             // each output its source sample, at full weight
};

// Whether this process's libswscale builds its filters as these do: that of
// FFmpeg 5.1 (6.7), on x86-64. With another, its own conversion is the one.
bool matchedLibrary();

// a / b rounded half away from zero, as the library divides.
std::int64_t roundedDivide(std::int64_t a, std::int64_t b);

// The filter taking `from` samples to `to`, larger or smaller, as the
// library builds it for a bicubic scale (B = 0, C = 0.6, its defaults),
// both sited at the centre of the samples they cover, as it assumes when
// told nothing; padded to `align` taps and normalised to `one`. False where
// the library's own would place a filter outside the source.
bool buildFilter(int from, int to, int align, int one, Filter& out);

}  // namespace pipeline::media::swscale
