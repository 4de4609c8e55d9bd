// The image back-end: image files other than PNG through OpenImageIO, read
// band by band into the frame and encoded in memory for the pipeline to
// write in place.
#include "pipeline/backends/image_backend.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "image_library.h"
#include "memory_file.h"
#include "pipeline/errors.h"

namespace pipeline {
namespace {

namespace fs = std::filesystem;
using backends::ExtensionFormat;
using image_library::bandRows;
using image_library::configureLibrary;
using image_library::fail;
using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

std::uint8_t toByte(float value) {
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

struct ChannelMap {
    int red = 0, green = 0, blue = 0;
    int alpha = -1;  // -1: opaque
};

ChannelMap mapChannels(const ImageSpec& spec) {
    ChannelMap map;
    const int channels = spec.nchannels;
    // A reader's alpha index is only a hint: OpenImageIO's GIF reader names
    // channel 4 of four, which would read past every pixel.
    map.alpha = spec.alpha_channel < channels ? spec.alpha_channel : -1;
    if (map.alpha < 0 && (channels == 2 || channels >= 4)) map.alpha = channels == 2 ? 1 : 3;
    if (channels <= 2) return map;  // grey: red = green = blue = channel 0
    // Colour channels are the first three that are not alpha.
    int colour[3] = {0, 1, 2};
    for (int c = 0, k = 0; c < channels && k < 3; ++c) {
        if (c != map.alpha) colour[k++] = c;
    }
    map.red = colour[0];
    map.green = colour[1];
    map.blue = colour[2];
    return map;
}

// Converts `count` file pixels of `channels` samples each to ARGB bytes.
template <typename Sample, typename Convert>
void packRow(const Sample* in, int count, int channels, const ChannelMap& map, bool unpremultiply,
             Convert&& toByteValue, std::uint8_t* out) {
    for (int i = 0; i < count; ++i, in += channels, out += 4) {
        Sample alpha = map.alpha >= 0 ? in[map.alpha] : Sample{};
        Sample r = in[map.red], g = in[map.green], b = in[map.blue];
        if constexpr (std::is_floating_point_v<Sample>) {
            if (map.alpha < 0) alpha = 1;
            if (unpremultiply && alpha > 0) {
                r /= alpha;
                g /= alpha;
                b /= alpha;
            }
        }
        out[0] = map.alpha >= 0 ? toByteValue(alpha) : 255;
        out[1] = toByteValue(r);
        out[2] = toByteValue(g);
        out[3] = toByteValue(b);
    }
}

ExtensionFormat formatOfExtension(const fs::path& file) {
    configureLibrary();
    const std::string extension = file.extension().string();
    if (extension.size() <= 1) return {};
    if (const auto input = ImageInput::create(extension.substr(1))) {
        return {input->format_name(), extension.substr(1)};
    }
    OIIO::geterror();  // not kept for a later message
    return {};
}

// Reads the file through OpenImageIO, band by band (tile row by tile row
// for a tiled file) into the frame.
ReadImage readWithLibrary(const fs::path& file, const std::string& format,
                          std::uint64_t maxPixels) {
    configureLibrary();
    // Ask for alpha as stored: PNG and TIFF keep straight colour, which is
    // what the renderer works in; formats that only store premultiplied
    // colour (EXR) say so in the file header and are un-premultiplied below.
    ImageSpec hints;
    hints.attribute("oiio:UnassociatedAlpha", 1);
    auto input = ImageInput::create(format);
    if (!input) fail(file, "cannot read the image: no " + format + " reader");
    ImageSpec opened;
    bool isOpen = false;
    try {
        isOpen = input->open(file.string(), opened, hints);
    } catch (const std::exception& error) {
        fail(file, std::string("cannot read the image: ") + error.what());
    }
    if (!isOpen) fail(file, "cannot read the image: " + input->geterror());

    const ImageSpec& spec = input->spec();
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
    ArgbPixels& frame = result.pixels;
    frame.width = spec.width;
    frame.height = spec.height;
    const ChannelMap map = mapChannels(spec);
    const bool hasAlpha = map.alpha >= 0;
    const bool premultiplied = hasAlpha && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const int channels = spec.nchannels;
    const bool bytes = spec.format == TypeDesc::UINT8 && !premultiplied;
    const TypeDesc type = bytes ? TypeDesc::UINT8 : TypeDesc::FLOAT;
    const std::size_t sampleBytes = bytes ? 1 : sizeof(float);
    const std::size_t rowSize = static_cast<std::size_t>(spec.width) * 4;

    // Reserved, not filled: the frame grows band by band, so that a file
    // which claims a huge image and then ends costs only what it held.
    frame.argb.reserve(rowSize * static_cast<std::size_t>(spec.height));
    std::vector<std::uint8_t> band;
    // Converts `rows` rows of `columns` pixels from the band to the frame at (x, y).
    auto pack = [&](int x, int y, int columns, int rows) {
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* out = frame.argb.data() + rowSize * static_cast<std::size_t>(y + r) +
                                static_cast<std::size_t>(x) * 4;
            const std::size_t at = static_cast<std::size_t>(r) * columns * channels;
            if (bytes) {
                packRow(
                    band.data() + at, columns, channels, map, false,
                    [](std::uint8_t v) { return v; }, out);
            } else {
                packRow(reinterpret_cast<const float*>(band.data()) + at, columns, channels, map,
                        premultiplied, toByte, out);
            }
        }
    };
    auto decodeFailed = [&] {
        const std::string why = input->geterror();
        fail(file, "cannot decode the image: " + (why.empty() ? "damaged or cut short" : why));
    };

    if (spec.tile_width > 0 && spec.tile_height > 0) {
        const int tileWidth = std::min(spec.tile_width, spec.width);
        const int tileHeight = std::min(spec.tile_height, spec.height);
        band.resize(static_cast<std::size_t>(tileWidth) * tileHeight * channels * sampleBytes);
        for (int y = 0; y < spec.height; y += tileHeight) {
            const int rows = std::min(tileHeight, spec.height - y);
            frame.argb.resize(rowSize * static_cast<std::size_t>(y + rows));
            for (int x = 0; x < spec.width; x += tileWidth) {
                const int columns = std::min(tileWidth, spec.width - x);
                if (!input->read_tiles(0, 0, spec.x + x, spec.x + x + columns, spec.y + y,
                                       spec.y + y + rows, spec.z, spec.z + 1, 0, channels, type,
                                       band.data())) {
                    decodeFailed();
                }
                pack(x, y, columns, rows);
            }
        }
    } else {
        const int step = bandRows(spec.width, channels, sampleBytes);
        band.resize(static_cast<std::size_t>(spec.width) * std::min(step, spec.height) * channels *
                    sampleBytes);
        for (int y = 0; y < spec.height; y += step) {
            const int rows = std::min(step, spec.height - y);
            frame.argb.resize(rowSize * static_cast<std::size_t>(y + rows));
            if (!input->read_scanlines(0, 0, spec.y + y, spec.y + y + rows, spec.z, 0, channels,
                                       type, band.data())) {
                decodeFailed();
            }
            pack(0, y, spec.width, rows);
        }
    }
    // Some readers decode a damaged file to its end with a complaint
    // ("premature end of file") instead of failing: the frame is not whole.
    if (input->has_error()) decodeFailed();
    if (spec.format != TypeDesc::UINT8) {
        result.conversion = std::string(spec.format.c_str()) + " samples";
    }
    return result;
}

ImageHeader headerWithLibrary(const fs::path& file, const std::string& reader) {
    configureLibrary();
    auto input = ImageInput::create(reader);
    ImageHeader header;
    ImageSpec spec;
    if (!input || !input->open(file.string(), spec)) {
        fail(file, "cannot read the image: " + (input ? input->geterror() : OIIO::geterror()));
    }
    header.format = input->format_name();
    header.width = spec.width;
    header.height = spec.height;
    header.channels = spec.nchannels;
    header.samples = spec.format.c_str();
    header.alpha = spec.alpha_channel >= 0;
    return header;
}

std::string problemWriting(const fs::path& file) {
    configureLibrary();
    const auto output = ImageOutput::create(file.string());
    if (!output) return "no image format writes \"" + file.extension().string() + "\" files";
    const std::string format = output->format_name();
    // Every byte goes through a CheckedFile, which needs a writer that takes
    // one; the others write on their own and may not notice a full disk.
    if (format == "null" || format == "term" || !output->supports("ioproxy")) {
        return "quiltra does not write " + format + " files (\"" + file.extension().string() +
               "\"): that writer cannot report a failed write";
    }
    return "";
}

// A colour over the background, by its alpha, rounded (as movies are).
std::uint8_t over(std::uint8_t colour, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

void encodeWithLibrary(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                       const Compression& compression, const media::Colour& background,
                       std::vector<std::uint8_t>& bytes) {
    configureLibrary();
    if (const std::string problem = problemWriting(file); !problem.empty()) {
        fail(file, problem);
    }
    std::unique_ptr<ImageOutput> output = ImageOutput::create(file.string());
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
            spec.x = -placement.originX;
            spec.y = -placement.originY;
            spec.full_x = 0;
            spec.full_y = 0;
            spec.full_width = placement.layerWidth;
            spec.full_height = placement.layerHeight;
        }
    }

    MemoryFile sink(bytes, file.string());
    // The writer goes before the memory it writes to, on every path.
    const struct CloseWriterFirst {
        std::unique_ptr<ImageOutput>& output;
        ~CloseWriterFirst() { output.reset(); }
    } closeWriterFirst{output};
    const auto outOfMemory = [&] { fail(file, "not enough memory to write the image"); };
    auto writeFailed = [&] {
        if (!sink.failure().empty()) outOfMemory();
        fail(file, "cannot write: " + output->geterror());
    };

    try {
        // The writer is given the target's name, from which some formats
        // take choices (a JPEG 2000 code stream or file); every byte goes to
        // memory through the sink.
        if (!output->set_ioproxy(&sink) || !output->open(file.string(), spec)) writeFailed();
        const int channels = spec.nchannels;
        const std::size_t sampleBytes = premultiply ? sizeof(float) : 1;
        // A writer that only writes tiles (IFF) takes bands of whole tile rows.
        const int tileHeight = output->spec().tile_width > 0 ? output->spec().tile_height : 0;
        int step = bandRows(image.width, channels, sampleBytes);
        if (tileHeight > 0) step = std::max(1, step / tileHeight) * tileHeight;
        std::vector<float> floats;
        std::vector<std::uint8_t> samples8;
        const std::size_t bandSamples =
            static_cast<std::size_t>(image.width) * std::min(step, image.height) * channels;
        if (premultiply) {
            floats.resize(bandSamples);
        } else {
            samples8.resize(bandSamples);
        }
        for (int y0 = 0; y0 < image.height; y0 += step) {
            const int rows = std::min(step, image.height - y0);
            for (int r = 0; r < rows; ++r) {
                const std::uint8_t* row = image.data + (y0 + r) * image.rowBytes;
                for (int x = 0; x < image.width; ++x) {
                    const std::uint8_t* px = row + 4 * x;
                    const std::size_t at =
                        (static_cast<std::size_t>(r) * image.width + x) * channels;
                    if (premultiply) {
                        const float a = alpha ? px[0] / 255.0f : 1.0f;
                        for (int c = 0; c < 3; ++c) floats[at + c] = px[1 + c] / 255.0f * a;
                        if (alpha) floats[at + 3] = a;
                    } else {
                        if (alpha) {
                            for (int c = 0; c < 3; ++c) samples8[at + c] = px[1 + c];
                            samples8[at + 3] = px[0];
                        } else {
                            samples8[at] = over(px[1], px[0], background.r);
                            samples8[at + 1] = over(px[2], px[0], background.g);
                            samples8[at + 2] = over(px[3], px[0], background.b);
                        }
                    }
                }
            }
            const TypeDesc type = premultiply ? TypeDesc::FLOAT : TypeDesc::UINT8;
            const void* samples =
                premultiply ? static_cast<const void*>(floats.data()) : samples8.data();
            const bool ok =
                tileHeight > 0
                    ? output->write_tiles(spec.x, spec.x + image.width, spec.y + y0,
                                          spec.y + y0 + rows, 0, 1, type, samples)
                    : output->write_scanlines(spec.y + y0, spec.y + y0 + rows, 0, type, samples);
            // Out of memory stops the write at once: nothing more can be held.
            if (!ok || !sink.failure().empty()) writeFailed();
        }
        if (!output->close()) writeFailed();
    } catch (const std::bad_alloc&) {
        outOfMemory();
    }
    output.reset();
    if (!sink.failure().empty()) outOfMemory();
}

class Images final : public backends::ImageBackend {
  public:
    ExtensionFormat formatOfExtension(const fs::path& file) const override {
        return pipeline::formatOfExtension(file);
    }
    ReadImage read(const fs::path& file, const std::string& reader,
                   std::uint64_t maxPixels) const override {
        return readWithLibrary(file, reader, maxPixels);
    }
    ImageHeader readHeader(const fs::path& file, const std::string& reader) const override {
        return headerWithLibrary(file, reader);
    }
    std::string outputFormatProblem(const fs::path& file) const override {
        return problemWriting(file);
    }
    void encode(const fs::path& file, const ArgbView& image, const LayerPlacement& placement,
                const Compression& compression, const media::Colour& background,
                std::vector<std::uint8_t>& bytes) const override {
        encodeWithLibrary(file, image, placement, compression, background, bytes);
    }
};

}  // namespace
}  // namespace pipeline

extern "C" __attribute__((visibility("default"))) const void* quiltra_image_backend(
    int version) noexcept {
    static const pipeline::Images images;
    return version == pipeline::backends::ImageBackend::Name.version ? &images : nullptr;
}
