/*
 * Checks that holdsSeveralFrames answers true only for files with more than one frame. The helpers
 * assemble GIF and PNG bytes from literal blocks and chunks, so a case can leave out, reorder or
 * cut short a single piece. The test writes each byte string to a scratch file and compares the
 * answer with the table; damaged, single-frame and missing files must all give false.
 */
#include <gtest/gtest.h>
#include <pipeline/files/animated_image.h>

#include "test_files.h"

namespace pipeline {
namespace {

using namespace std::string_literals;

// GIF blocks by hand: a 2 x 2 screen with a 2-colour table, then the blocks.
std::string gif(const std::string& blocks) {
    return "GIF89a\x02\x00\x02\x00\x80\x00\x00"s + "\x00\x00\x00\xff\xff\xff"s + blocks;
}
const std::string Control = "\x21\xf9\x04\x00\x04\x00\x00\x00"s;  // a delay, no transparency
const std::string Image = "\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x44\x01\x00"s;
const std::string Loop = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"s;
// The literal is split because a, b and c are hex digits, which \x03 would otherwise swallow.
const std::string Comment =
    "\x21\xfe\x03"
    "abc\x00"s;

// PNG chunks by hand (their CRCs are not read).
std::string chunk(const std::string& type, const std::string& data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    // Big-endian length of the data alone, without type or CRC: the 13 bytes of IHDR give 00 00 00
    // 0d.
    std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    return bytes + type + data + "\x00\x00\x00\x00"s;
}
std::string png(const std::string& chunks) {
    return "\x89PNG\r\n\x1a\n"s + chunk("IHDR", std::string(13, '\x01')) + chunks +
           chunk("IEND", "");
}
// Only the low byte of the big-endian frame count is set, so frames must fit in one byte.
std::string actl(int frames) { return chunk("acTL", "\x00\x00\x00"s + char(frames) + "\0\0\0\0"s); }

TEST(AnimatedImage, SeveralFramesAreToldFromOneAndFromDamage) {
    struct Case {
        const char* what;
        std::string bytes;
        bool several;
    };
    const std::string idat = chunk("IDAT", "xx");
    // The cut at 30 keeps 19 header bytes, 8 of Control and 3 of Image.
    const Case cases[] = {
        {"GIF of two images", gif(Loop + Control + Image + Control + Image + ";"), true},
        {"GIF87a of two", "GIF87a" + gif(Image + Image + ";").substr(6), true},
        {"a comment between them", gif(Image + Comment + Image + ";"), true},
        {"GIF of one image", gif(Loop + Control + Image + ";"), false},
        {"GIF cut in the first image", gif(Control + Image).substr(0, 30), false},
        {"GIF ending without its trailer", gif(Image), false},
        {"not a GIF block after the first", gif(Image + "\x99" + Image), false},
        {"APNG of three frames", png(actl(3) + idat), true},
        {"APNG of one frame", png(actl(1) + idat), false},
        {"acTL after the pixels", png(idat + actl(3)), false},
        {"plain PNG", png(idat), false},
        {"PNG chunk longer than the file",
         png("\x7f\xff\xff\xff"
             "tEXt"s),
         false},
        {"JPEG", "\xff\xd8\xff\xe0"s + std::string(20, '\0'), false},
        {"empty", "", false},
    };
    test::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name has no extension, so only the bytes can decide.
        const std::string file = dir.file("image");
        test::writeBytes(file, c.bytes);
        EXPECT_EQ(holdsSeveralFrames(file), c.several);
    }
    EXPECT_FALSE(holdsSeveralFrames(dir.file("none.gif")));
}

}  // namespace
}  // namespace pipeline
