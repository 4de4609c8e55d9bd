// Image files read through OpenImageIO (PNG through libpng): any channel
// count, depth and alpha association converted to the renderer's ARGB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pipeline/files/argb_image.h"

namespace pipeline {

struct ReadImage {
    ArgbPixels pixels;
    // Why the file could not be taken as it is ("16-bit", "float"); empty
    // when it was 8-bit data. The caller tells the user once.
    std::string conversion;
};

// Reads a regular file (not a folder, device or pipe). The pixel count from
// the header is checked against maxPixels before any pixel is decoded, and
// the pixels are decoded a band at a time into the frame, so reading takes
// little more memory than the frame. Throws RunError naming the file.
ReadImage readImage(const std::filesystem::path& file, std::uint64_t maxPixels);

// What a file's header says, read as readImage reads it (a regular file, by
// the one reader its first bytes name), with nothing decoded.
struct ImageHeader {
    std::string format;  // OpenImageIO's name: "png", "jpeg", "openexr", ...
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string samples;  // "uint8", "uint16", "half", ...
    bool alpha = false;
};
// Throws RunError naming the file.
ImageHeader readImageHeader(const std::filesystem::path& file);

// The image format a file is in, by its first bytes, else by its extension
// ("" when neither names one). No reader looks at the file.
std::string imageFormatOf(const std::filesystem::path& file);

}  // namespace pipeline
