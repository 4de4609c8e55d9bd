// The frames the page shows, as it draws them: rows of 8-bit RGBA with
// straight alpha, top to bottom, no padding. That is what a canvas takes,
// so nothing is encoded or decoded on the way, and what `quiltra render`
// stores in a PNG file, so a frame fetched from the page compares with it
// byte for byte.
#pragma once

#include <refhost/image.h>

#include <cstddef>
#include <span>
#include <string>

namespace preview {

std::string rgbaBytes(const refhost::Image& image);

// The bytes of rgbaBytes(image) from `offset` on, as many as `out` holds:
// a frame is sent piece by piece without a second copy of it in memory.
void rgbaBytes(const refhost::Image& image, std::size_t offset, std::span<char> out);

}  // namespace preview
