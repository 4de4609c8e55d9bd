// What of a render's output is still clear since its clear was drawn.
//
// The module clears its output, and its tiles past its own count of them
// are drawn one drawing each, after the drawing that cleared the output
// (frame_drawing.h). A whole-pixel tile onto pixels still clear is a copy
// of its pixels, as in the drawing with the clear; to know where that
// holds, the areas each drawing's tiles reached are kept by band of
// HookInterval output rows from the top.
#pragma once

#include <cstdint>
#include <vector>

#include "transform_geometry.h"

namespace refhost::detail {

class ClearOutput {
  public:
    // The clear of an output of `height` rows is drawn: every pixel clear.
    void cleared(std::int32_t height);
    // Something other than a recorded tile wrote the output, or a drawing
    // stopped part way: no pixel is known to be clear.
    void forget() { known_ = false; }
    bool known() const { return known_; }

    // A tile drew onto area a (a part of the output).
    void drawn(const Box& a);
    // Whether no tile has drawn onto a within rows [y0, y1) since the clear.
    bool clearWithin(const Box& a, std::int32_t y0, std::int32_t y1) const;

  private:
    // A band reached by more tiles than this is taken as drawn: tiles that
    // small gain little from a copy.
    static constexpr std::size_t MostABand = 64;

    bool known_ = false;
    // The areas reached in each band; a band past MostABand is full.
    std::vector<std::vector<Box>> bands_;
    std::vector<std::uint8_t> full_;
};

}  // namespace refhost::detail
