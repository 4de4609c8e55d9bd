#include "pipeline/files/animated_image.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace pipeline {
namespace {

using Stream = std::ifstream;

int byteAt(Stream& in) {
    const int c = in.get();
    return in ? c : -1;
}

bool skip(Stream& in, std::streamoff bytes) {
    in.seekg(bytes, std::ios::cur);
    return static_cast<bool>(in);
}

// Past a run of sub-blocks (a length byte, that many bytes, ... a zero).
bool skipSubBlocks(Stream& in) {
    for (;;) {
        const int length = byteAt(in);
        if (length <= 0) return length == 0;
        if (!skip(in, length)) return false;
    }
}

// The GIF's blocks walked up to its second image (the first's pixels are
// skipped by their sub-block lengths, never read).
bool gifHasTwoImages(Stream& in) {
    std::array<unsigned char, 13> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
    if (header[10] & 0x80 && !skip(in, 3 << ((header[10] & 7) + 1))) return false;
    int images = 0;
    for (;;) {
        const int block = byteAt(in);
        if (block == 0x21) {
            if (byteAt(in) < 0 || !skipSubBlocks(in)) return false;
        } else if (block == 0x2c) {
            if (++images == 2) return true;
            std::array<unsigned char, 9> descriptor{};
            if (!in.read(reinterpret_cast<char*>(descriptor.data()), descriptor.size()))
                return false;
            if (descriptor[8] & 0x80 && !skip(in, 3 << ((descriptor[8] & 7) + 1))) return false;
            if (byteAt(in) < 0 || !skipSubBlocks(in)) return false;  // LZW size, then the pixels
        } else {
            return false;  // the trailer, or not a GIF block
        }
    }
}

std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// An APNG says its frame count in acTL, which comes before the first IDAT.
bool pngHasSeveralFrames(Stream& in) {
    if (!skip(in, 8)) return false;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) return false;
        const std::uint32_t length = bigEndian(chunk.data());
        if (std::memcmp(chunk.data() + 4, "IDAT", 4) == 0) return false;
        if (std::memcmp(chunk.data() + 4, "acTL", 4) == 0) {
            std::array<unsigned char, 4> frames{};
            return length >= 8 && in.read(reinterpret_cast<char*>(frames.data()), 4) &&
                   bigEndian(frames.data()) > 1;
        }
        if (!skip(in, std::streamoff{length} + 4)) return false;
    }
}

}  // namespace

bool holdsSeveralFrames(const std::filesystem::path& file) {
    Stream in(file, std::ios::binary);
    std::array<char, 8> start{};
    if (!in.read(start.data(), start.size())) return false;
    in.seekg(0);
    if (std::memcmp(start.data(), "GIF87a", 6) == 0 ||
        std::memcmp(start.data(), "GIF89a", 6) == 0) {
        return gifHasTwoImages(in);
    }
    if (std::memcmp(start.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return pngHasSeveralFrames(in);
    return false;
}

}  // namespace pipeline
