/*
 * Names an image format from a file's first bytes, trying a table of fixed signatures before the
 * forms that need more than one comparison. The image reader picks its decoder by this name, and
 * relies on the extension instead for the few formats listed in the last function.
 */
#include "pipeline/files/image_signature.h"

#include <array>
#include <cstring>
#include <string_view>

namespace pipeline {
namespace {

struct Signature {
    const char* format;
    std::size_t offset;
    // A view with its own length, since some signatures contain zero bytes: "II*\0" is compared
    // over all four.
    std::string_view bytes;
};

using namespace std::string_view_literals;

// In the order they are tried; "heif" looks past a length word.
constexpr std::array<Signature, 26> Signatures = {{
    {"png", 0, "\x89PNG\r\n\x1a\n"sv},
    {"jpeg", 0, "\xff\xd8\xff"sv},
    {"tiff", 0, "II*\0"sv},
    {"tiff", 0, "MM\0*"sv},
    {"tiff", 0, "II+\0"sv},  // BigTIFF
    {"tiff", 0, "MM\0+"sv},
    {"openexr", 0, "\x76\x2f\x31\x01"sv},
    {"bmp", 0, "BM"sv},
    {"gif", 0, "GIF87a"sv},
    {"gif", 0, "GIF89a"sv},
    {"jpeg2000", 0, "\0\0\0\x0cjP  \r\n\x87\n"sv},
    {"jpeg2000", 0, "\xff\x4f\xff\x51"sv},
    {"dpx", 0, "SDPX"sv},
    {"dpx", 0, "XPDS"sv},
    {"hdr", 0, "#?"sv},
    {"iff", 0, "FOR4"sv},
    {"sgi", 0, "\x01\xda"sv},
    {"fits", 0, "SIMPLE"sv},
    {"psd", 0, "8BPS"sv},
    {"cineon", 0, "\x80\x2a\x5f\xd7"sv},
    {"cineon", 0, "\xd7\x5f\x2a\x80"sv},
    {"heif", 4, "ftyp"sv},
    {"dds", 0, "DDS "sv},
    {"softimage", 0, "\x53\x80\xf6\x34"sv},
    {"zfile", 0, "\x2f\x08\x67\xab"sv},
    {"dicom", 128, "DICM"sv},
}};

bool startsWith(std::span<const std::uint8_t> header, std::size_t offset, std::string_view bytes) {
    // The length is checked first, so a short header is a mismatch and not a read past its end:
    // "dicom" needs 128 + 4 = 132 bytes.
    return header.size() >= offset + bytes.size() &&
           std::memcmp(header.data() + offset, bytes.data(), bytes.size()) == 0;
}

}  // namespace

std::string formatOfSignature(std::span<const std::uint8_t> header) {
    for (const Signature& signature : Signatures) {
        if (startsWith(header, signature.offset, signature.bytes)) return signature.format;
    }
    // WebP: a RIFF container whose form is WEBP.
    if (startsWith(header, 0, "RIFF") && startsWith(header, 8, "WEBP")) return "webp";
    // PNM: P1 to P6, and Pf / PF for float maps.
    if (header.size() >= 2 && header[0] == 'P' &&
        ((header[1] >= '1' && header[1] <= '6') || header[1] == 'f' || header[1] == 'F')) {
        return "pnm";
    }
    // Little-endian zfile.
    if (startsWith(header, 0, "\xab\x67\x08\x2f")) return "zfile";
    // No match: readerFor() then refuses the file, while imageFormatOf() falls back to the
    // extension.
    return "";
}

// readerFor() asks this before it looks at the bytes, so for these names the extension decides
// even if a signature would match. The comparison is exact, case included.
bool formatWithoutSignature(const std::string& format) {
    return format == "targa" || format == "rla" || format == "raw" || format == "FFmpeg movie";
}

}  // namespace pipeline
