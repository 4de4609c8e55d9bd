#include "pipeline/files/image_read.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>

#include "image_library.h"
#include "pipeline/errors.h"
#include "pipeline/files/image_signature.h"
#include "pipeline/files/png_reader.h"

namespace pipeline {
namespace {

namespace fs = std::filesystem;
using image_library::bandRows;
using image_library::configureLibrary;
using image_library::fail;
using OIIO::ImageInput;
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

// A descriptor closed on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Only regular files are read: a device (/dev/zero) or a pipe would keep a
// format probe reading for ever, and a folder is no image.
void checkRegularFile(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            fail(file, "cannot read the file: " + error.message());
        }
        fail(file, "no such file");
    }
    if (fs::is_directory(status)) fail(file, "is a folder, not an image");
    if (!fs::is_regular_file(status)) {
        fail(file, "is not a regular file (a device, a pipe or a socket), not an image");
    }
}

// The format OpenImageIO gives a file's extension ("" for none), and the
// text that makes its reader.
struct ExtensionFormat {
    std::string name;
    std::string reader;
};

ExtensionFormat formatOfExtension(const fs::path& file) {
    const std::string extension = file.extension().string();
    if (extension.size() <= 1) return {};
    if (const auto input = ImageInput::create(extension.substr(1))) {
        return {input->format_name(), extension.substr(1)};
    }
    OIIO::geterror();  // not kept for a later message
    return {};
}

// A regular file, open, and its first bytes.
struct OpenedFile {
    FileDescriptor fd{-1};
    std::array<std::uint8_t, SignatureBytes> header{};
    std::size_t length = 0;
    std::span<const std::uint8_t> start() const { return {header.data(), length}; }
};

void openRegular(const fs::path& file, OpenedFile& opened) {
    checkRegularFile(file);
    // O_NONBLOCK: a file swapped for a pipe since the check must not block
    // the open; the descriptor is checked again below.
    opened.fd = FileDescriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (opened.fd.get() < 0) {
        fail(file, std::string("cannot open the file: ") + std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(opened.fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(file, "is not a regular file, not an image");
    }
    const ssize_t got = ::pread(opened.fd.get(), opened.header.data(), opened.header.size(), 0);
    if (got <= 0) fail(file, got == 0 ? "the file is empty" : "cannot read the file");
    opened.length = static_cast<std::size_t>(got);
    ::fcntl(opened.fd.get(), F_SETFL, 0);  // blocking reads from here on
}

// OpenImageIO's GIF reader makes the whole canvas as it opens the file,
// before its size could be checked: the logical screen's size, from the
// header, is the canvas's.
struct GifScreen {
    unsigned width = 0;
    unsigned height = 0;
};
std::optional<GifScreen> gifScreen(std::span<const std::uint8_t> start) {
    if (start.size() < 10 || formatOfSignature(start) != "gif") return std::nullopt;
    return GifScreen{static_cast<unsigned>(start[6] | start[7] << 8),
                     static_cast<unsigned>(start[8] | start[9] << 8)};
}

// The one reader that gets to read the file (see image_signature.h), as
// the text that makes it.
std::string readerFor(const fs::path& file, std::span<const std::uint8_t> start) {
    const ExtensionFormat byExtension = formatOfExtension(file);
    if (formatWithoutSignature(byExtension.name)) return byExtension.reader;
    std::string bySignature = formatOfSignature(start);
    if (bySignature.empty()) {
        fail(file,
             "is not an image file that quiltra reads: its first bytes are those of no "
             "image format");
    }
    return bySignature;
}

// Reads the file through OpenImageIO, band by band (tile row by tile row
// for a tiled file) into the frame.
ReadImage readWithLibrary(const fs::path& file, const std::string& format,
                          std::uint64_t maxPixels) {
    // Ask for alpha as stored: PNG and TIFF keep straight colour, which is
    // what the renderer works in; formats that only store premultiplied
    // colour (EXR) say so in the file header and are un-premultiplied below.
    ImageSpec hints;
    hints.attribute("oiio:UnassociatedAlpha", 1);
    auto input = ImageInput::create(format);
    if (!input) fail(file, "cannot read the image: no " + format + " reader");
    if (format == "gif") {
        std::array<std::uint8_t, 10> start{};
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(start.data()), start.size());
        if (const auto screen = gifScreen(start);
            screen && std::uint64_t{screen->width} * screen->height > maxPixels) {
            fail(file, std::to_string(screen->width) + " x " + std::to_string(screen->height) +
                           " pixels is more than the limit of " + std::to_string(maxPixels) +
                           " (--max-pixels)");
        }
    }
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

}  // namespace

ReadImage readImage(const fs::path& file, std::uint64_t maxPixels) {
    configureLibrary();
    OpenedFile opened;
    openRegular(file, opened);
    try {
        if (hasPngSignature(opened.start())) return readPng(opened.fd.get(), file, maxPixels);
        return readWithLibrary(file, readerFor(file, opened.start()), maxPixels);
    } catch (const std::bad_alloc&) {
        fail(file, "not enough memory to read the image");
    }
}

ImageHeader readImageHeader(const fs::path& file) {
    configureLibrary();
    OpenedFile opened;
    openRegular(file, opened);
    const auto start = opened.start();
    ImageHeader header;
    if (hasPngSignature(start)) {
        // IHDR comes first: width, height, bit depth and colour type.
        if (start.size() < 26 || std::memcmp(start.data() + 12, "IHDR", 4) != 0) {
            fail(file, "cannot read the image: no PNG header");
        }
        auto word = [&](std::size_t at) {
            return static_cast<std::uint32_t>(start[at]) << 24 | start[at + 1] << 16 |
                   start[at + 2] << 8 | start[at + 3];
        };
        const int colourType = start[25];
        header.format = "png";
        header.width = static_cast<int>(std::min<std::uint32_t>(word(16), INT_MAX));
        header.height = static_cast<int>(std::min<std::uint32_t>(word(20), INT_MAX));
        header.channels = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 6 ? 4 : 3;
        header.samples = start[24] == 16 ? "uint16" : "uint8";
        header.alpha = colourType == 4 || colourType == 6;
        return header;
    }
    if (const auto screen = gifScreen(start)) {
        // Every GIF is read as 8-bit RGBA.
        header.format = "gif";
        header.width = static_cast<int>(screen->width);
        header.height = static_cast<int>(screen->height);
        header.channels = 4;
        header.samples = "uint8";
        header.alpha = true;
        return header;
    }
    auto input = ImageInput::create(readerFor(file, start));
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

std::string imageFormatOf(const fs::path& file) {
    configureLibrary();
    try {
        OpenedFile opened;
        openRegular(file, opened);
        if (std::string format = formatOfSignature(opened.start()); !format.empty()) return format;
    } catch (const RunError&) {
        // Not readable as it stands: the extension says what it was meant to be.
    }
    return formatOfExtension(file).name;
}

}  // namespace pipeline
