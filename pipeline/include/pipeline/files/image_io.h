// Image files, through OpenImageIO.
//
// The renderer works in 8-bit ARGB (alpha first) with straight colour, the
// layout the host and the module use; files are RGBA. Reading converts any
// channel count, depth and alpha association to that; writing converts back
// and stores alpha where the format has it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pipeline/files/compression.h"

namespace pipeline {

struct ArgbPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;  // tightly packed rows, 4 bytes a pixel
};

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

// A view of ARGB rows, e.g. of the host's output image.
struct ArgbView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowBytes = 0;
};

// Where the output lies relative to the input layer: output pixel (0, 0) is
// layer pixel (-originX, -originY). Formats with a data window (EXR, TIFF)
// record it, with the layer as the display window.
struct LayerPlacement {
    int originX = 0;
    int originY = 0;
    int layerWidth = 0;
    int layerHeight = 0;
};

// Writes the image to a temporary file beside `file` and renames it over
// `file` only when complete, so no partial file is ever visible under that
// name. Every write is checked, the file is flushed to the disk before the
// rename, and a failure leaves neither file behind. Rows are converted a
// band at a time. Missing folders are created. The format's compression
// comes from `compression`. Throws RunError naming the file.
void writeImage(const std::filesystem::path& file, const ArgbView& image,
                const LayerPlacement& placement, const Compression& compression = {});

// writeImage in its two halves, for frames encoded on several threads and
// put on the disk in order by one. encodeImage makes the file's bytes in
// memory (into `bytes`, whose capacity is reused), touching no disk;
// writeEncodedImage writes them as writeImage does: to a temporary file,
// every write checked, flushed, then renamed. Each throws RunError naming
// the file, with writeImage's messages.
void encodeImage(const std::filesystem::path& file, const ArgbView& image,
                 const LayerPlacement& placement, const Compression& compression,
                 std::vector<std::uint8_t>& bytes);
void writeEncodedImage(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// While one lives on a thread, each file that writeImage puts in place on
// that thread is reported to it right after the rename, before a forced
// exit (which takes the temporary files' lock first) can count the files
// written: the count it prints is then never one short.
class WriteObserver {
  public:
    explicit WriteObserver(std::function<void()> landed);
    ~WriteObserver();
    WriteObserver(const WriteObserver&) = delete;
    WriteObserver& operator=(const WriteObserver&) = delete;

    // The observer living on this thread, or none.
    static const WriteObserver* current();
    void landed() const { landed_(); }

  private:
    std::function<void()> landed_;
    const WriteObserver* outer_;
};

// Temporary files being written, listed so that an exit that cannot wait
// for the writes can remove them. Each file is created and renamed while the
// list is locked, so whoever holds the lock sees every temporary on disk.
class TemporaryFiles {
  public:
    // Lists `path`, then calls make(path) to create the file and returns its
    // answer. Throws RunError naming `target` once abandoned.
    bool create(const std::filesystem::path& path, const std::filesystem::path& target,
                const std::function<bool(const std::filesystem::path&)>& make);
    // Renames the file over `target`, unlists it and calls `renamed` (when
    // given) before letting go of the list. Throws RunError naming `target`
    // when that fails, or once abandoned (the file is gone by then).
    void rename(const std::filesystem::path& path, const std::filesystem::path& target,
                const std::function<void()>& renamed = {});
    // Removes the file and unlists it.
    void discard(const std::filesystem::path& path);
    // Removes every listed file; from then on create and rename fail. Waits
    // at most `patience` for a create in progress (a hung network folder) and
    // returns false, removing nothing, when it gives up.
    bool abandon(std::chrono::milliseconds patience);

  private:
    std::timed_mutex mutex_;
    std::set<std::filesystem::path> paths_;
    bool abandoned_ = false;
};

// The list writeImage uses.
TemporaryFiles& temporaryFiles();

// Why the file's extension names no format that writeImage writes ("" when
// it does): OpenImageIO has no writer for it, or only one that writes the
// file itself, unchecked.
std::string outputFormatProblem(const std::filesystem::path& file);
bool canWriteFormat(const std::filesystem::path& file);

// The hidden name a write of `file` goes to first: ".NAME.PID.N.part",
// with NAME cut so that the whole stays within the file system's limit.
std::string temporaryNameFor(const std::filesystem::path& file, long pid, unsigned counter);

}  // namespace pipeline
