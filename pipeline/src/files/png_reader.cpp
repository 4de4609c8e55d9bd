#include "pipeline/files/png_reader.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "pipeline/errors.h"

namespace pipeline {
namespace {

struct PngSource {
    int fd = -1;
    std::string error;  // libpng's message, or ours from the read callback
};

// libpng reports errors by calling this, which must not return; it jumps
// back to decode(). No object with a destructor lives in the frames it
// leaves (libpng's own, and the callbacks below).
extern "C" void onPngError(png_structp png, png_const_charp message) {
    static_cast<PngSource*>(png_get_error_ptr(png))->error = message != nullptr ? message : "";
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) do not stop the decode, and are
// not printed: every line on standard error is ours.
extern "C" void onPngWarning(png_structp, png_const_charp) {}

extern "C" void readPngBytes(png_structp png, png_bytep data, std::size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(source->fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            png_error(png,
                      n == 0 ? "the file ends before its image data does" : "cannot read the file");
        }
    }
}

// libpng's read state, released on every path, also after a jump.
struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// What the header says, for the checks made before the frame exists.
struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
};

enum class Outcome { Decoded, Refused, Failed };

// The decode proper. Between setjmp and the last libpng call nothing is
// made that a jump would leak: the frame lives in the caller, the handles
// before setjmp. `accept` sees the header and may refuse it (returns false).
template <typename Accept>
Outcome decode(PngSource& source, ArgbPixels& frame, PngHeader& header, Accept&& accept) {
    PngHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onPngError, onPngWarning);
    if (handles.png == nullptr) {
        source.error = "cannot start the PNG decoder";
        return Outcome::Failed;
    }
    handles.info = png_create_info_struct(handles.png);
    if (handles.info == nullptr) {
        source.error = "cannot start the PNG decoder";
        return Outcome::Failed;
    }
    png_structp png = handles.png;
    png_infop info = handles.info;
    if (setjmp(png_jmpbuf(png)) != 0) return Outcome::Failed;

    png_set_read_fn(png, &source, readPngBytes);
    // The limit is ours (--max-pixels), checked below; libpng's own default
    // would refuse any side above a million pixels.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    int colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &colourType,
                 &interlace, nullptr, nullptr);
    if (!accept(header)) return Outcome::Refused;

    // Any colour type and depth to 8-bit RGBA.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (transparency) png_set_tRNS_to_alpha(png);
    if (header.bitDepth == 16) png_set_scale_16(png);  // rounded, not truncated
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) {
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(header.width) * 4) {
        png_error(png, "unexpected row layout after conversion");
    }

    // The frame grows as rows arrive, so a file that claims a huge image
    // and then ends costs only what it held. An interlaced file's later
    // passes add to rows that earlier ones began, so it needs all at once.
    const std::size_t rowSize = static_cast<std::size_t>(header.width) * 4;
    frame.width = static_cast<int>(header.width);
    frame.height = static_cast<int>(header.height);
    frame.argb.reserve(rowSize * header.height);
    if (passes > 1) frame.argb.resize(rowSize * header.height);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < header.height; ++y) {
            if (passes == 1) frame.argb.resize(rowSize * (y + 1));
            png_read_row(png, frame.argb.data() + rowSize * y, nullptr);
        }
    }
    png_read_end(png, nullptr);  // the rest of the data, and its checksums
    return Outcome::Decoded;
}

}  // namespace

bool hasPngSignature(std::span<const std::uint8_t> header) {
    return header.size() >= 8 && png_sig_cmp(header.data(), 0, 8) == 0;
}

ReadImage readPng(int fd, const std::filesystem::path& file, std::uint64_t maxPixels) {
    PngSource source;
    source.fd = fd;
    ReadImage result;
    PngHeader header;
    std::string refusal;
    const Outcome outcome = decode(source, result.pixels, header, [&](const PngHeader& h) {
        const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * h.height;
        if (h.width == 0 || h.height == 0) {
            refusal = "the image has no pixels";
        } else if (pixels > maxPixels) {
            refusal = std::to_string(h.width) + " x " + std::to_string(h.height) +
                      " pixels is more than the limit of " + std::to_string(maxPixels) +
                      " (--max-pixels)";
        } else if (h.width > INT_MAX / 4 || h.height > INT_MAX) {
            refusal = "the image is too wide";
        }
        return refusal.empty();
    });
    if (outcome == Outcome::Refused) throw RunError(file.string() + ": " + refusal);
    if (outcome == Outcome::Failed) {
        throw RunError(file.string() + ": cannot decode the image: " +
                       (source.error.empty() ? "damaged PNG data" : source.error));
    }
    // libpng gives RGBA; the frame is ARGB.
    for (std::size_t at = 0; at < result.pixels.argb.size(); at += 4) {
        std::uint8_t* px = result.pixels.argb.data() + at;
        const std::uint8_t alpha = px[3];
        std::memmove(px + 1, px, 3);
        px[0] = alpha;
    }
    if (header.bitDepth == 16) result.conversion = "uint16 samples";
    return result;
}

}  // namespace pipeline
