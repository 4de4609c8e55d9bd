// PNG files of every colour type and depth, plain and interlaced, against
// the plain definition of their 8-bit ARGB values.
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/files/png_reader.h>

#include <cmath>

#include "png_files.h"
#include "test_files.h"

namespace pipeline {
namespace {

using test::PngPicture;

// A stored sample as an 8-bit value: v * 255 / max, rounded (the plain definition).
std::uint8_t toEight(std::uint32_t v, int bitDepth) {
    // The factor 2 on both sides adds half of max before the division, which rounds to nearest in
    // whole numbers. At depth 2, v = 1 gives (510 + 3) / 6 = 85. At depth 16 the largest sum is
    // 65535 * 510 + 65535, which still fits in 32 bits.
    const std::uint32_t max = (1u << bitDepth) - 1;
    return static_cast<std::uint8_t>((v * 255u * 2 + max) / (2 * max));
}

// What the picture's pixels are in ARGB, from PNG's rules for each colour type.
std::vector<std::uint8_t> expectedArgb(const PngPicture& p) {
    const int channels = test::channelsOf(p.colourType);
    std::vector<std::uint8_t> argb;
    for (int i = 0; i < p.width * p.height; ++i) {
        // Samples are interleaved, so pixel i starts at i * channels. A sample holds the stored
        // value at its own depth, or the palette index.
        const std::uint16_t* s = &p.samples[static_cast<std::size_t>(i) * channels];
        std::uint8_t a = 255, r = 0, g = 0, b = 0;
        switch (p.colourType) {
            case PNG_COLOR_TYPE_PALETTE:
                r = p.palette[s[0]].red;
                g = p.palette[s[0]].green;
                b = p.palette[s[0]].blue;
                // The alpha list may be shorter than the palette; an index past its end keeps the
                // opaque 255 set above.
                if (s[0] < p.paletteAlpha.size()) a = p.paletteAlpha[s[0]];
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                r = g = b = toEight(s[0], p.bitDepth);
                if (p.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) a = toEight(s[1], p.bitDepth);
                // The transparent value is compared with the stored sample, not the 8-bit one. At
                // depth 16 several samples round to the same 8-bit value, and only the exact one
                // may turn transparent.
                if (p.transparent && s[0] == p.transparent->gray) a = 0;
                break;
            default:
                r = toEight(s[0], p.bitDepth);
                g = toEight(s[1], p.bitDepth);
                b = toEight(s[2], p.bitDepth);
                if (p.colourType == PNG_COLOR_TYPE_RGBA) a = toEight(s[3], p.bitDepth);
                // All three stored samples must match; a pixel that shares only one or two of them
                // with the transparent colour stays as it is.
                if (p.transparent && s[0] == p.transparent->red && s[1] == p.transparent->green &&
                    s[2] == p.transparent->blue) {
                    a = 0;
                }
                break;
        }
        argb.insert(argb.end(), {a, r, g, b});
    }
    return argb;
}

// Every sample differs from its neighbours and the range is covered;
// odd sizes leave the interlace passes uneven.
PngPicture picture(int colourType, int bitDepth, bool interlaced) {
    PngPicture p;
    p.width = 13;
    p.height = 7;
    p.colourType = colourType;
    p.bitDepth = bitDepth;
    p.interlaced = interlaced;
    const int channels = test::channelsOf(colourType);
    // Palette samples are indices and must stay within the six entries made below, whatever the
    // bit depth could hold.
    const std::uint32_t max = colourType == PNG_COLOR_TYPE_PALETTE ? 5 : (1u << bitDepth) - 1;
    for (int i = 0; i < p.width * p.height * channels; ++i) {
        // The unsigned product wraps at 32 bits, which is well defined, and the shift drops its
        // low bits before the remainder brings it into 0 to max. For i = 1 the shifted value is
        // 20737779, which gives 243 at depth 8 and index 3 in a palette.
        p.samples.push_back(static_cast<std::uint16_t>((i * 2654435761u >> 7) % (max + 1)));
    }
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        // Red rises while green falls, so no two entries share a colour: entry 0 is (0, 255, 0)
        // and entry 5 is (200, 105, 35).
        for (int c = 0; c < 6; ++c) {
            p.palette.push_back({static_cast<png_byte>(40 * c), static_cast<png_byte>(255 - 30 * c),
                                 static_cast<png_byte>(7 * c)});
        }
        p.paletteAlpha = {0, 128, 255, 17};  // indices 4 and 5 opaque
    }
    return p;
}

TEST(PngReader, EveryColourTypeAndDepthGivesItsArgbValues) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        PngPicture picture;
    };
    // Takes the picture by value, so the caller's stays without a transparent colour. The brace
    // lists passed in fill index, red, green, blue and gray in that order, which is why the grey
    // case sets the last field.
    auto withTransparent = [](PngPicture p, png_color_16 colour) {
        p.transparent = colour;
        return p;
    };
    const Case cases[] = {
        {"grey 1", picture(PNG_COLOR_TYPE_GRAY, 1, false)},
        {"grey 2 interlaced", picture(PNG_COLOR_TYPE_GRAY, 2, true)},
        {"grey 4", picture(PNG_COLOR_TYPE_GRAY, 4, false)},
        {"grey 8 with a transparent value",
         withTransparent(picture(PNG_COLOR_TYPE_GRAY, 8, false), {0, 0, 0, 0, 64})},
        {"grey 16", picture(PNG_COLOR_TYPE_GRAY, 16, false)},
        {"grey and alpha 8", picture(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false)},
        {"grey and alpha 16 interlaced", picture(PNG_COLOR_TYPE_GRAY_ALPHA, 16, true)},
        {"rgb 8", picture(PNG_COLOR_TYPE_RGB, 8, false)},
        {"rgb 8 with a transparent colour",
         withTransparent(picture(PNG_COLOR_TYPE_RGB, 8, false), {0, 35, 200, 3, 0})},
        {"rgb 16", picture(PNG_COLOR_TYPE_RGB, 16, false)},
        {"rgba 8 interlaced", picture(PNG_COLOR_TYPE_RGBA, 8, true)},
        {"rgba 16", picture(PNG_COLOR_TYPE_RGBA, 16, false)},
        {"palette 8 with alphas", picture(PNG_COLOR_TYPE_PALETTE, 8, false)},
        {"palette 4 interlaced", picture(PNG_COLOR_TYPE_PALETTE, 4, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("p.png");
        // Each case overwrites the same file, so a failed write has to end the test; otherwise the
        // next read could meet the previous case's picture.
        ASSERT_TRUE(test::writePng(file, c.picture));
        // A 13 x 7 picture has 91 pixels, or 364 bytes of ARGB, both below the 1000 passed as the
        // limit.
        const ReadImage read = readImage(file, 1000);
        EXPECT_EQ(read.pixels.width, c.picture.width);
        EXPECT_EQ(read.pixels.height, c.picture.height);
        EXPECT_EQ(read.pixels.argb, expectedArgb(c.picture));
        // The conversion note must be there for 16-bit files and empty for the other depths.
        EXPECT_EQ(read.conversion.empty(), c.picture.bitDepth != 16) << read.conversion;
    }
}

// A file that claims a huge image and then ends costs only what it held,
// and fails with the decoder's reason, in one line of ours.
TEST(PngReader, DamagedFilesFailWithTheirReason) {
    test::ScratchDir dir;
    PngPicture whole = picture(PNG_COLOR_TYPE_RGBA, 8, true);
    ASSERT_TRUE(test::writePng(dir.file("whole.png"), whole));
    const std::string bytes = test::readBytes(dir.file("whole.png"));
    std::string badCrc = bytes;
    // The signature takes 8 bytes, the chunk's length and type 8 more and IHDR's data 13, so its
    // checksum starts at byte 29.
    badCrc[29] ^= 1;  // inside IHDR's checksum
    struct Case {
        std::string name;
        std::string bytes;
        const char* reason;
    };
    // The claimed 16384 x 16384 is 2^28 pixels, or 2^30 bytes at four each, which does not exceed
    // the limit of 2^30 used below, so decoding itself has to fail. 2^20 x 2^20 is 2^40 pixels and
    // is refused for its size. The cut at 20 bytes falls inside IHDR, just after the width.
    const Case cases[] = {
        {"claims.png", test::pngClaiming(16384, 16384), "cannot decode the image"},
        {"signature.png", bytes.substr(0, 8), "cannot decode the image: the file ends"},
        {"header.png", bytes.substr(0, 20), "cannot decode the image: the file ends"},
        {"half.png", bytes.substr(0, bytes.size() / 2), "cannot decode the image"},
        {"checksum.png", badCrc, "cannot decode the image: IHDR: CRC error"},
        {"limit.png", test::pngClaiming(1u << 20, 1u << 20), "more than the limit"},
        {"empty.png", test::pngClaiming(0, 5), "cannot decode the image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeBytes(dir.file(c.name), c.bytes);
        try {
            readImage(dir.file(c.name), std::uint64_t{1} << 30);
            // Reached only when readImage returns. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const RunError& error) {
            const std::string message = error.what();
            // rfind from position 0 can match only at the very start, so the message has to begin
            // with the file's path.
            EXPECT_EQ(message.rfind(dir.file(c.name) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace pipeline
