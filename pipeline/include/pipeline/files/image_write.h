// Image files written through OpenImageIO: the renderer's ARGB converted to
// RGBA with alpha where the format has it, every write checked and put in
// place whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pipeline/files/argb_image.h"
#include "pipeline/files/compression.h"
#include "pipeline/media/colour_text.h"

namespace pipeline {

// Writes the image to a temporary file beside `file` and renames it over
// `file` only when complete, so no partial file is ever visible under that
// name. Every write is checked, the file is flushed to the disk before the
// rename, and a failure leaves neither file behind. Rows are converted a
// band at a time. Missing folders are created. The format's compression
// comes from `compression`; a format that keeps no alpha (JPEG) gets the
// image over `background`, never the colour of its transparent pixels.
// Throws RunError naming the file.
void writeImage(const std::filesystem::path& file, const ArgbView& image,
                const LayerPlacement& placement, const Compression& compression = {},
                const media::Colour& background = {});

// writeImage in its two halves, for frames encoded on several threads and
// put on the disk in order by one. encodeImage makes the file's bytes in
// memory (into `bytes`, whose capacity is reused), touching no disk;
// writeEncodedImage writes them as writeImage does: to a temporary file,
// every write checked, flushed, then renamed. Each throws RunError naming
// the file, with writeImage's messages.
void encodeImage(const std::filesystem::path& file, const ArgbView& image,
                 const LayerPlacement& placement, const Compression& compression,
                 std::vector<std::uint8_t>& bytes, const media::Colour& background = {});
void writeEncodedImage(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Why the file's extension names no format that writeImage writes ("" when
// it does): OpenImageIO has no writer for it, or only one that writes the
// file itself, unchecked.
std::string outputFormatProblem(const std::filesystem::path& file);

// The hidden name a write of `file` goes to first: ".NAME.PID.N.part",
// with NAME cut so that the whole stays within the file system's limit.
std::string temporaryNameFor(const std::filesystem::path& file, long pid, unsigned counter);

}  // namespace pipeline
