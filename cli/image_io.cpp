/*
 * Reads image files into 8-bit ARGB with straight alpha and writes such pixels back through
 * OpenImageIO. A write goes to a temporary file beside the target, which is renamed over it once
 * closed, so a failed write leaves an existing target as it was. The temporary files of all writes
 * are listed in one shared TemporaryFiles, whose mutex orders create, rename and discard against
 * abandon. Once abandon succeeds, it has removed the listed files, and create and rename throw.
 */
#include "image_io.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <system_error>

#include "errors.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// OpenImageIO's messages can span lines, the later ones repeating the first
// in the decoder's words; ours are one line each.
std::string oneLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Empty lines at the start are skipped, so "\nbad header\nmore" gives "bad header".
        if (end > start) return text.substr(start, end - start);
        start = end + 1;
    }
    return "unknown error";
}

[[noreturn]] void fail(const fs::path& file, const std::string& why) {
    throw RunError(file.string() + ": " + oneLine(why));
}

std::uint8_t toByte(float value) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 255;
    // Rounds to the nearest step: 0.5 is 127.5 and becomes 128. The tests above keep the result
    // within a byte.
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

struct ChannelMap {
    int red = 0, green = 0, blue = 0;
    int alpha = -1;  // -1: opaque
};

// Takes the alpha channel the file names. Failing that, it assumes the second of two channels or
// the fourth of four or more; one or three channels then count as opaque.
ChannelMap mapChannels(const ImageSpec& spec) {
    ChannelMap map;
    const int channels = spec.nchannels;
    map.alpha = spec.alpha_channel;
    if (map.alpha < 0 && (channels == 2 || channels >= 4)) map.alpha = channels == 2 ? 1 : 3;
    if (channels <= 2) return map;  // grey: red = green = blue = channel 0
    // Colour channels are the first three that are not alpha.
    int colour[3] = {0, 1, 2};
    // Alpha need not come last: with four channels and alpha in channel 0, the colours are 1, 2
    // and 3.
    for (int c = 0, k = 0; c < channels && k < 3; ++c) {
        if (c != map.alpha) colour[k++] = c;
    }
    map.red = colour[0];
    map.green = colour[1];
    map.blue = colour[2];
    return map;
}

// out must already have its width and height, and samples must hold that many pixels of `channels`
// values each. Grey images work without a special case, since red, green and blue then point at
// the same channel. Un-premultiplying exists for floating-point samples alone, so byte callers
// pass false.
template <typename Sample, typename Convert>
void packArgb(const std::vector<Sample>& samples, int channels, const ChannelMap& map,
              bool unpremultiply, Convert&& toByteValue, ArgbPixels& out) {
    const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
    out.argb.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const Sample* in = samples.data() + i * static_cast<std::size_t>(channels);
        Sample alpha = map.alpha >= 0 ? in[map.alpha] : Sample{};
        Sample r = in[map.red], g = in[map.green], b = in[map.blue];
        if constexpr (std::is_floating_point_v<Sample>) {
            if (map.alpha < 0) alpha = 1;
            // A stored 0.2 at alpha 0.4 becomes 0.5 again. Zero alpha is left out, as it would
            // divide by zero.
            if (unpremultiply && alpha > 0) {
                r /= alpha;
                g /= alpha;
                b /= alpha;
            }
        }
        std::uint8_t* px = out.argb.data() + i * 4;
        px[0] = map.alpha >= 0 ? toByteValue(alpha) : 255;
        px[1] = toByteValue(r);
        px[2] = toByteValue(g);
        px[3] = toByteValue(b);
    }
}

// Atomic, so writes running at once in several threads get different numbers and so different
// temporary names.
std::atomic<unsigned> temporaryCounter{0};

// A listed temporary file: removed unless the write got as far as the rename.
class TemporaryFile {
  public:
    TemporaryFile(TemporaryFiles& files, fs::path path) : files_(files), path_(std::move(path)) {}
    ~TemporaryFile() {
        // Runs on every way out of a write, exceptions included, so an error needs no clean-up of
        // its own.
        if (!renamed_) files_.discard(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool create(const fs::path& target, const std::function<bool(const fs::path&)>& make) {
        return files_.create(path_, target, make);
    }
    void renameTo(const fs::path& target) {
        files_.rename(path_, target);
        // Set after the rename has returned: if it throws, the flag stays false and the destructor
        // removes the file.
        renamed_ = true;
    }

  private:
    TemporaryFiles& files_;
    fs::path path_;
    bool renamed_ = false;
};

}  // namespace

// Throws RunError for whatever it can't read. The size is checked from the header before any
// sample buffer is allocated, so an image over maxPixels costs no pixel memory.
ReadImage readImage(const fs::path& file, std::uint64_t maxPixels) {
    std::error_code error;
    if (!fs::exists(file, error)) fail(file, "no such file");
    if (fs::is_directory(file, error)) fail(file, "is a folder, not an image");

    // Ask for alpha as stored: PNG and TIFF keep straight colour, which is
    // what the renderer works in; formats that only store premultiplied
    // colour (EXR) say so in the file header and are un-premultiplied below.
    ImageSpec hints;
    hints.attribute("oiio:UnassociatedAlpha", 1);
    auto input = ImageInput::open(file.string(), &hints);
    if (!input) fail(file, "cannot read the image: " + OIIO::geterror());

    const ImageSpec& spec = input->spec();
    // Clamped to 0 first, because a negative size would turn into a huge unsigned number.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(std::max(spec.width, 0)) * std::max(spec.height, 0);
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
        fail(file, "the image has no pixels");
    }
    if (pixels > maxPixels) {
        fail(file, std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                       " pixels is more than the limit of " + std::to_string(maxPixels) +
                       " (--max-pixels)");
    }
    if (spec.depth > 1) fail(file, "volume images are not supported");

    ReadImage result;
    result.pixels.width = spec.width;
    result.pixels.height = spec.height;
    const ChannelMap map = mapChannels(spec);
    const bool hasAlpha = map.alpha >= 0;
    // Without the attribute, colour in an image with alpha counts as premultiplied.
    const bool premultiplied = hasAlpha && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const int channels = spec.nchannels;
    const std::size_t sampleCount = pixels * static_cast<std::size_t>(channels);

    // Bytes that are already straight are copied unchanged. 8-bit premultiplied images take the
    // float path, since they have to be divided by alpha.
    if (spec.format == TypeDesc::UINT8 && !premultiplied) {
        std::vector<std::uint8_t> samples(sampleCount);
        if (!input->read_image(0, 0, 0, channels, TypeDesc::UINT8, samples.data())) {
            fail(file, "cannot decode the image: " + input->geterror());
        }
        packArgb(
            samples, channels, map, false, [](std::uint8_t v) { return v; }, result.pixels);
    } else {
        std::vector<float> samples(sampleCount);
        if (!input->read_image(0, 0, 0, channels, TypeDesc::FLOAT, samples.data())) {
            fail(file, "cannot decode the image: " + input->geterror());
        }
        packArgb(samples, channels, map, premultiplied, toByte, result.pixels);
        // conversion names the source format when precision was reduced, as in "half samples"; it
        // is left alone for 8-bit files.
        if (spec.format != TypeDesc::UINT8) {
            result.conversion = std::string(spec.format.c_str()) + " samples";
        }
    }
    return result;
}

// Picks a writer by the file name without opening or creating the file.
bool canWriteFormat(const fs::path& file) { return ImageOutput::create(file.string()) != nullptr; }

// Takes ARGB rows and writes RGB, or RGBA where the format has alpha. Where it has none, alpha is
// dropped and the colours are not blended with a background. All pixels are converted before the
// temporary file is created.
void writeImage(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                const Compression& compression) {
    auto output = ImageOutput::create(file.string());
    if (!output) fail(file, "no image format for this file name: " + OIIO::geterror());

    const std::string format = output->format_name();
    const bool alpha = output->supports("alpha") != 0;
    // EXR stores premultiplied colour in half floats; the others take 8 bits straight.
    const bool premultiply = format == "openexr";
    ImageSpec spec(image.width, image.height, alpha ? 4 : 3,
                   premultiply ? TypeDesc::HALF : TypeDesc::UINT8);
    if (!premultiply) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (format == "png") spec.attribute("png:compressionLevel", compression.pngLevel);
    if (const std::string c = compressionAttribute(compression, format); !c.empty()) {
        spec.attribute("compression", c);
    }
    if (format == "openexr" || format == "tiff") {
        const bool negative = placement.originX > 0 || placement.originY > 0;
        if (output->supports("origin") && (!negative || output->supports("negativeorigin"))) {
            // The layer is the full image and the pixels are placed relative to it: an originX of
            // 10 puts the first column at x = -10, left of the layer. A writer that can't store
            // the origin gets the pixels without a placement.
            spec.x = -placement.originX;
            spec.y = -placement.originY;
            spec.full_x = 0;
            spec.full_y = 0;
            spec.full_width = placement.layerWidth;
            spec.full_height = placement.layerHeight;
        }
    }

    const int channels = spec.nchannels;
    std::vector<float> floats;
    std::vector<std::uint8_t> bytes;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    if (premultiply) {
        floats.resize(count * static_cast<std::size_t>(channels));
    } else {
        bytes.resize(count * static_cast<std::size_t>(channels));
    }
    for (int y = 0; y < image.height; ++y) {
        // Source rows are rowBytes apart, while the output buffer is packed without gaps.
        const std::uint8_t* row = image.data + y * image.rowBytes;
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* px = row + 4 * x;
            const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * channels;
            if (premultiply) {
                const float a = alpha ? px[0] / 255.0f : 1.0f;
                // A full red of 255 at alpha 51 is stored as 1.0 * 0.2 = 0.2.
                for (int c = 0; c < 3; ++c) floats[at + c] = px[1 + c] / 255.0f * a;
                if (alpha) floats[at + 3] = a;
            } else {
                for (int c = 0; c < 3; ++c) bytes[at + c] = px[1 + c];
                if (alpha) bytes[at + 3] = px[0];
            }
        }
    }

    std::error_code error;
    // A bare file name has no parent path, and there is no folder to create. Folders that already
    // exist are no error.
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) fail(file, "cannot create the folder: " + error.message());
    }
    // Hidden and unique per process and write, beside the target so the
    // rename never crosses file systems.
    std::string temporaryName = ".";
    temporaryName += file.filename().string();
    temporaryName += '.';
    temporaryName += std::to_string(::getpid());
    temporaryName += '.';
    // For shot.png, process 4242 and counter 7 the name is ".shot.png.4242.7.part". The writer was
    // already chosen from the target's name, so the ending doesn't affect the format.
    temporaryName += std::to_string(temporaryCounter++);
    temporaryName += ".part";
    TemporaryFile temporary(temporaryFiles(), file.parent_path() / temporaryName);
    if (!temporary.create(
            file, [&](const fs::path& path) { return output->open(path.string(), spec); })) {
        fail(file, "cannot write: " + output->geterror());
    }
    const bool written = premultiply ? output->write_image(TypeDesc::FLOAT, floats.data())
                                     : output->write_image(TypeDesc::UINT8, bytes.data());
    // close can be where the last data is written, so its result counts as much as write_image's;
    // renaming without it could put a cut-off file in place.
    if (!written || !output->close()) fail(file, "cannot write: " + output->geterror());
    output.reset();
    temporary.renameTo(file);
}

bool TemporaryFiles::create(const fs::path& path, const fs::path& target,
                            const std::function<bool(const fs::path&)>& make) {
    // The lock is held through make, so abandon can't run between listing the path and creating
    // the file. Listing comes first so that a file left by a failed make is still known.
    std::lock_guard lock(mutex_);
    if (abandoned_) fail(target, "not written: the render was stopped");
    paths_.insert(path);
    return make(path);
}

void TemporaryFiles::rename(const fs::path& path, const fs::path& target) {
    std::lock_guard lock(mutex_);
    if (abandoned_) fail(target, "not written: the render was stopped");
    std::error_code error;
    fs::rename(path, target, error);
    if (error) fail(target, "cannot replace the file: " + error.message());
    // Unlisted after the rename has worked; on failure the path stays listed until discard.
    paths_.erase(path);
}

// Errors are ignored: the file may not have been created, or abandon may have removed it already.
void TemporaryFiles::discard(const fs::path& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool TemporaryFiles::abandon(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // create and rename hold the mutex during file operations that can be slow, so the wait is
    // limited. On false nothing has changed: no file was removed and writes may go on.
    if (!lock.try_lock_for(patience)) return false;
    abandoned_ = true;
    for (const auto& path : paths_) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    paths_.clear();
    return true;
}

TemporaryFiles& temporaryFiles() {
    // One list for the whole process, made on the first call; C++ makes that initialisation safe
    // between threads.
    static TemporaryFiles files;
    return files;
}

}  // namespace cli
