/*
 * Follows compression settings from text to finished file. The first test parses strings such as
 * "exr:zip" into a Compression and checks which ones raise UsageError. The second passes parsed
 * settings to writeImage and judges the files from outside: PNG by file size, TIFF and EXR by the
 * compression name OpenImageIO reads back.
 */
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/files/compression.h>
#include <pipeline/files/image_write.h>

#include <filesystem>

#include "test_files.h"

namespace pipeline {
namespace {

TEST(Compression, SettingsReplaceTheDefaultsOfTheirFormatOnly) {
    struct Case {
        const char* text;
        Compression expected;
    };
    // Expected values are PNG level, TIFF method and EXR method, starting from 1, lzw and piz; in
    // the last case png:4 overrides the earlier png:3.
    const Case cases[] = {
        {"png:9", {9, "lzw", "piz"}},
        {"png:0", {0, "lzw", "piz"}},
        {"tiff:zip", {1, "zip", "piz"}},
        {"exr:dwaa,tiff:none", {1, "none", "dwaa"}},
        {"png:3,exr:zip,png:4", {4, "lzw", "zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseCompression(c.text), c.expected);
    }
    // Level 10 is out of range, piz and lzw each belong to the other format, and an empty item,
    // capitals or a trailing space are refused too.
    for (const char* bad : {"", "png", "png:10", "png:", "png:-1", "tiff:piz", "exr:lzw", "jpeg:90",
                            "png:1,", "PNG:1", "png:1 "}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseCompression(bad), UsageError);
    }
    try {
        parseCompression("png:1,tiff:fast");
        FAIL();
    } catch (const UsageError& e) {
        // The opening quote directly before tiff shows that the message names the bad item alone,
        // not the whole text.
        EXPECT_NE(std::string(e.what()).find("\"tiff:fast\""), std::string::npos) << e.what();
    }
}

TEST(Compression, TheWriterTakesEachFormatsSetting) {
    test::ScratchDir dir;
    // Smooth, so that compression shows in the sizes.
    ArgbPixels image{200, 150, std::vector<std::uint8_t>(200 * 150 * 4)};
    for (std::size_t i = 0; i < image.argb.size(); i += 4) {
        const std::size_t p = i / 4;
        image.argb[i] = 255;
        image.argb[i + 1] = static_cast<std::uint8_t>(p % 200);
        image.argb[i + 2] = static_cast<std::uint8_t>(p / 200);
        // At most (199 + 149) / 2 = 174, so the value fits its byte.
        image.argb[i + 3] = static_cast<std::uint8_t>((p % 200 + p / 200) / 2);
    }
    const ArgbView view{image.argb.data(), 200, 150, 800};
    auto written = [&](const std::string& name, const std::string& setting) {
        const std::string file = dir.file(name);
        writeImage(file, view, {0, 0, 200, 150}, parseCompression(setting));
        return file;
    };
    auto stored = [](const std::string& file) {
        auto input = OIIO::ImageInput::open(file);
        // A file that fails to open yields "?", so the comparison fails and no null pointer is
        // used.
        return input ? std::string(input->spec().get_string_attribute("compression")) : "?";
    };
    const auto size = [](const std::string& file) { return std::filesystem::file_size(file); };
    EXPECT_GT(size(written("stored.png", "png:0")), 3 * size(written("packed.png", "png:9")));
    EXPECT_EQ(stored(written("lzw.tif", "tiff:lzw")), "lzw");
    EXPECT_EQ(stored(written("none.tif", "tiff:none")), "none");
    EXPECT_EQ(stored(written("zip.tif", "tiff:zip")), "zip");
    EXPECT_EQ(stored(written("piz.exr", "exr:piz")), "piz");
    EXPECT_EQ(stored(written("dwaa.exr", "exr:dwaa")), "dwaa");
    // Without a setting: the fast defaults.
    writeImage(dir.file("default.tif"), view, {0, 0, 200, 150});
    EXPECT_EQ(stored(dir.file("default.tif")), "lzw");
    writeImage(dir.file("default.exr"), view, {0, 0, 200, 150});
    EXPECT_EQ(stored(dir.file("default.exr")), "piz");
}

}  // namespace
}  // namespace pipeline
