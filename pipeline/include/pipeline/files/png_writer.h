// PNG files encoded with libpng, as they are read: 8-bit RGBA, straight
// alpha, so that a render from PNG to PNG loads no image library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pipeline/files/argb_image.h"

namespace pipeline {

// The PNG file of the image, at zlib level `level` (0 to 9), into `bytes`
// (replacing what they held). Throws RunError naming the file when libpng
// fails or memory runs out.
void encodePng(const std::filesystem::path& file, const ArgbView& image, int level,
               std::vector<std::uint8_t>& bytes);

}  // namespace pipeline
