/*
 * Reorders an image's pixels from alpha-first to alpha-last bytes in one tightly packed string.
 */
#include "frame_bytes.h"

namespace preview {

std::string rgbaBytes(const refhost::Image& image) {
    std::string rgba(static_cast<std::size_t>(image.width()) * image.height() * 4, '\0');
    // out runs on across rows without a gap, while argb is fetched anew for each row, so source
    // row padding is not copied.
    char* out = rgba.data();
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* argb = image.row(y);
        for (int x = 0; x < image.width(); ++x, argb += 4, out += 4) {
            out[0] = static_cast<char>(argb[1]);
            out[1] = static_cast<char>(argb[2]);
            out[2] = static_cast<char>(argb[3]);
            out[3] = static_cast<char>(argb[0]);
        }
    }
    return rgba;
}

}  // namespace preview
