// PNG files made byte by byte for the tests: any colour type, depth and
// interlacing through libpng, and hand-made chunks for headers that lie.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace pipeline::test {

struct PngPicture {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_RGBA;
    int bitDepth = 8;
    bool interlaced = false;
    // Channel values as stored (palette indices for a palette image), row
    // by row, channels per pixel as the colour type has them.
    std::vector<std::uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;       // tRNS of a palette image
    std::optional<png_color_16> transparent;  // tRNS of a grey or RGB image
};

inline int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

// Writes the picture with libpng; returns success.
inline bool writePng(const std::string& file, const PngPicture& picture) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty()) {
        png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
    }
    if (!picture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, picture.paletteAlpha.data(),
                     static_cast<int>(picture.paletteAlpha.size()), nullptr);
    }
    if (picture.transparent) {
        png_color_16 colour = *picture.transparent;
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);

    // Rows packed as PNG stores them: big-endian 16-bit samples, sub-byte
    // samples from the high bits down.
    const int channels = channelsOf(picture.colourType);
    const std::size_t rowBytes =
        (static_cast<std::size_t>(picture.width) * channels * picture.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(picture.height, std::vector<png_byte>(rowBytes));
    for (int y = 0; y < picture.height; ++y) {
        for (int i = 0; i < picture.width * channels; ++i) {
            const std::uint16_t v =
                picture.samples[static_cast<std::size_t>(y) * picture.width * channels + i];
            if (picture.bitDepth == 16) {
                rows[y][2 * i] = static_cast<png_byte>(v >> 8);
                rows[y][2 * i + 1] = static_cast<png_byte>(v & 0xff);
            } else if (picture.bitDepth == 8) {
                rows[y][i] = static_cast<png_byte>(v);
            } else {
                const int bit = i * picture.bitDepth;
                rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - picture.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

// One PNG chunk: length, type, data and CRC.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    auto word = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return word(static_cast<std::uint32_t>(data.size())) + body + word(crc);
}

// A PNG whose header claims width x height (16-bit RGBA) and whose image
// data is one empty compressed stream: tiny, and undecodable.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    auto word = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::string header = word(width) + word(height) + std::string("\x10\x06\0\0\0", 5);
    const std::string emptyStream("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", emptyStream) + pngChunk("IEND", "");
}

}  // namespace pipeline::test
