// PNG files, read with libpng directly.
//
// OpenImageIO's PNG reader lets libpng print its own line on standard error
// for every damaged file, and reads interlaced files whole at their own
// depth. Here libpng's errors become ours, and every row, of every pass, is
// decoded straight into the 8-bit frame: reading takes the frame and
// libpng's few rows of memory, whatever the file claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "pipeline/files/image_read.h"

namespace pipeline {

// True when the bytes start with the PNG signature (8 bytes are enough).
bool hasPngSignature(std::span<const std::uint8_t> header);

// Reads the PNG file open as fd (positioned at its start). The pixel count
// from the header is checked against maxPixels before the frame is made.
// Throws RunError naming `file`.
ReadImage readPng(int fd, const std::filesystem::path& file, std::uint64_t maxPixels);

}  // namespace pipeline
