/*
 * Turns an image's ARGB rows into one run of RGBA bytes, leaving out what lies between rows; the
 * whole-image form sizes its string and lets the piecewise form fill it.
 */
#include "frame_bytes.h"

namespace preview {

std::string rgbaBytes(const refhost::Image& image) {
    std::string rgba(static_cast<std::size_t>(image.width()) * image.height() * 4, '\0');
    rgbaBytes(image, 0, rgba);
    return rgba;
}

void rgbaBytes(const refhost::Image& image, std::size_t offset, std::span<char> out) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t at = offset + done;
        const int y = static_cast<int>(at / rowBytes);
        // Past the last row the rest of out keeps what it held.
        if (y >= image.height()) return;
        const std::size_t inRow = at % rowBytes;
        // Back to the start of the pixel: for inRow 6 this is byte 4, and channel 2 below then
        // reads argb[3], blue.
        const std::uint8_t* argb = image.row(y) + (inRow & ~std::size_t{3});
        std::size_t byte = inRow;
        // A piece may start or end inside a pixel: those bytes go one by one,
        // whole pixels four at a time.
        for (; byte < rowBytes && done < out.size(); ++byte, ++done) {
            if (byte % 4 == 0 && out.size() - done >= 4) {
                out[done] = static_cast<char>(argb[1]);
                out[done + 1] = static_cast<char>(argb[2]);
                out[done + 2] = static_cast<char>(argb[3]);
                out[done + 3] = static_cast<char>(argb[0]);
                argb += 4;
                // Three here, as the loop's own step adds the fourth.
                byte += 3;
                done += 3;
                continue;
            }
            const std::size_t channel = byte % 4;
            out[done] = static_cast<char>(argb[channel == 3 ? 0 : channel + 1]);
            if (channel == 3) argb += 4;
        }
    }
}

}  // namespace preview
