/*
 * Checks a caller's image for size, pixel pointer, row length and alignment, in that order, and
 * returns text for the first problem or an empty string.
 */
#include "refhost/caller_image.h"

#include <cstdlib>

namespace refhost {

std::string callerImageProblem(const CallerImage& image, std::int32_t width, std::int32_t height) {
    const auto size = [](std::int32_t w, std::int32_t h) {
        return std::to_string(w) + " x " + std::to_string(h);
    };
    if (image.width != width || image.height != height) {
        return "the caller's image is " + size(image.width, image.height) + " pixels, the frame " +
               size(width, height);
    }
    if (image.origin == nullptr) return "the caller's image has no pixels";
    // Rows may run upwards with negative rowBytes, so the magnitude counts; 64 bits keep abs and
    // the product from overflowing.
    if (std::abs(static_cast<std::int64_t>(image.rowBytes)) < 4 * std::int64_t{width}) {
        return "the caller's image has rows of " + std::to_string(image.rowBytes) + " bytes for " +
               std::to_string(width) + " pixels";
    }
    if (reinterpret_cast<std::uintptr_t>(image.origin) % 4 != 0 || image.rowBytes % 4 != 0) {
        return "the caller's image has pixels off 4-byte boundaries";
    }
    return {};
}

}  // namespace refhost
