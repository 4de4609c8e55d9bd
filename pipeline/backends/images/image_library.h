// OpenImageIO as the image files use it: on the caller's thread, a band of
// rows at a time, and its messages made one line naming the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pipeline::image_library {

// OpenImageIO's messages can span lines, the later ones repeating the first
// in the decoder's words; ours are one line each.
std::string oneLine(const std::string& text);

// Throws RunError naming the file, with the first line of why.
[[noreturn]] void fail(const std::filesystem::path& file, const std::string& why);

// Files are read and written a band of rows at a time, each about this big
// in the library's samples, so that no staging copy of a whole image is made.
constexpr std::size_t BandBytes = std::size_t{1} << 20;

// The rows of such a band for an image of this width.
int bandRows(int width, int channels, std::size_t sampleBytes);

// OpenImageIO decodes some files on a pool of its own threads, and its TIFF
// reader crashes on a damaged file when it does. The renderer runs frames
// in parallel itself, so the library works on the caller's thread.
void configureLibrary();

}  // namespace pipeline::image_library
