// The frames the page shows, as it draws them: rows of 8-bit RGBA with
// straight alpha, top to bottom, no padding. That is what a canvas takes,
// so nothing is encoded or decoded on the way, and what `quiltra render`
// stores in a PNG file, so a frame fetched from the page compares with it
// byte for byte.
#pragma once

#include <refhost/image.h>

#include <string>

namespace preview {

std::string rgbaBytes(const refhost::Image& image);

}  // namespace preview
