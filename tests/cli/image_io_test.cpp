/*
 * Checks how images survive writing and reading, and how unfinished output files are cleaned up.
 * Pixels travel as four bytes each in A, R, G, B order, row by row, from `pattern` or a literal
 * through `viewOf` into `writeImage` and back through `readImage`. Where the stored form itself
 * matters, a test writes with `writeSamples` or opens the file with OIIO, so that matching
 * mistakes in reader and writer cannot cancel out. Each test has its own scratch folder, which
 * lets it compare whole listings and notice a stray file.
 */
#include "image_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "errors.h"
#include "test_files.h"

namespace cli {
namespace {

using test::ScratchDir;
using test::writeSamples;

// A small pattern whose every pixel differs, with alphas from 0 to 255 and
// colour under zero alpha, which only straight-colour handling keeps.
ArgbPixels pattern(int width, int height) {
    ArgbPixels image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = &image.argb[(std::size_t(y) * width + x) * 4];
            px[0] = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
            // 9 and 13 are odd, so `x * 9` and `y * 13` do not repeat modulo 256 within 256
            // columns or rows. Together these two bytes give away a pixel's position, and a moved
            // or swapped pixel shows up in the comparison.
            px[1] = static_cast<std::uint8_t>(x * 9);
            px[2] = static_cast<std::uint8_t>(y * 13);
            px[3] = static_cast<std::uint8_t>(255 - x - y);
        }
    }
    return image;
}

// Points into the image's own buffer, so the image must outlive the view. The last value is the
// bytes per row, without padding.
ArgbView viewOf(const ArgbPixels& image) {
    return {image.argb.data(), image.width, image.height, image.width * 4};
}

TEST(ImageIo, LosslessFormatsKeepStraightArgbExactly) {
    ScratchDir dir;
    const ArgbPixels image = pattern(23, 17);
    for (const char* name : {"a.png", "a.tif", "a.tga"}) {
        SCOPED_TRACE(name);
        writeImage(dir.file(name), viewOf(image), {0, 0, 23, 17});
        const ReadImage back = readImage(dir.file(name), 1000000);
        EXPECT_TRUE(back.conversion.empty());
        // Compared before the bytes, because a 17 x 23 result would have a buffer of the same
        // size.
        ASSERT_EQ(back.pixels.width, 23);
        ASSERT_EQ(back.pixels.height, 17);
        EXPECT_EQ(back.pixels.argb, image.argb);
    }
}

TEST(ImageIo, ReadsFileChannelsIntoArgbOrder) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int channels;
        std::vector<std::uint8_t> samples;  // one pixel as stored in the file
        std::vector<std::uint8_t> argb;
    };
    // Stored alpha moves from last to first, a missing alpha becomes 255, and a single grey value
    // is repeated for red, green and blue. In the two-channel file the second value, 99, is the
    // alpha.
    const Case cases[] = {
        {"rgba.png", 4, {10, 20, 30, 40}, {40, 10, 20, 30}},
        {"rgb.png", 3, {10, 20, 30}, {255, 10, 20, 30}},  // opaque
        {"grey.png", 1, {77}, {255, 77, 77, 77}},
        {"greyalpha.png", 2, {77, 99}, {99, 77, 77, 77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            writeSamples(dir.file(c.name), 1, 1, c.channels, c.samples, OIIO::TypeDesc::UINT8));
        EXPECT_EQ(readImage(dir.file(c.name), 10).pixels.argb, c.argb);
    }
}

TEST(ImageIo, ConvertsDeepSamplesAndSaysSo) {
    ScratchDir dir;
    const std::vector<std::uint16_t> sixteen = {65535, 32768, 0, 65535};
    ASSERT_TRUE(writeSamples(dir.file("deep.png"), 1, 1, 4, sixteen, OIIO::TypeDesc::UINT16));
    const ReadImage deep = readImage(dir.file("deep.png"), 10);
    EXPECT_FALSE(deep.conversion.empty());
    // 32768 / 65535 * 255 is about 127.502, so 128 requires rounding; cutting off the fraction
    // would give 127.
    EXPECT_EQ(deep.pixels.argb, (std::vector<std::uint8_t>{255, 255, 128, 0}));

    // EXR stores premultiplied colour: half-covered 0.25 red is straight 0.5 red.
    const std::vector<float> premultiplied = {0.25f, 0.0f, 0.5f, 0.5f};
    ASSERT_TRUE(
        writeSamples(dir.file("p.exr"), 1, 1, 4, premultiplied, OIIO::TypeDesc::FLOAT, false));
    const ReadImage exr = readImage(dir.file("p.exr"), 10);
    EXPECT_FALSE(exr.conversion.empty());
    // Alpha 0.5 * 255 = 127.5 rounds up to 128, and blue is 0.5 / 0.5 = 1, so 255. Red 0.5 giving
    // 128 also shows that no transfer curve is applied.
    EXPECT_EQ(exr.pixels.argb, (std::vector<std::uint8_t>{128, 128, 0, 255}));
}

TEST(ImageIo, ExrOutputIsPremultipliedAndRecordsTheLayerWindow) {
    ScratchDir dir;
    ArgbPixels image{2, 1, {128, 255, 0, 100, 255, 0, 255, 0}};
    // The two pixels land at x = -26 and -25, wholly outside the 101 x 40 display window, so this
    // also checks that they are neither cropped nor moved.
    writeImage(dir.file("o.exr"), viewOf(image), {26, 5, 101, 40});

    auto in = OIIO::ImageInput::open(dir.file("o.exr"));
    ASSERT_TRUE(in);
    const OIIO::ImageSpec& spec = in->spec();
    // Output pixel (0, 0) lies at layer pixel (-26, -5); the layer is the display window.
    EXPECT_EQ(spec.x, -26);
    EXPECT_EQ(spec.y, -5);
    EXPECT_EQ(spec.full_x, 0);
    EXPECT_EQ(spec.full_y, 0);
    EXPECT_EQ(spec.full_width, 101);
    EXPECT_EQ(spec.full_height, 40);
    std::vector<float> samples(8);
    // Channels 0 up to but not including 4, in R, G, B, A order: index 2 is the first pixel's
    // blue, index 5 the second pixel's green.
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, samples.data()));
    EXPECT_NEAR(samples[0], 128.0 / 255.0, 1e-3);  // red 1 at alpha 128/255
    EXPECT_NEAR(samples[2], 100.0 / 255.0 * 128.0 / 255.0, 1e-3);
    EXPECT_NEAR(samples[3], 128.0 / 255.0, 1e-3);
    EXPECT_NEAR(samples[5], 1.0, 1e-3);

    // Read back, colour returns to straight within rounding.
    const ReadImage back = readImage(dir.file("o.exr"), 10);
    // Alpha is never multiplied, so it must return exactly; colour is multiplied and divided again
    // and may be off by one.
    EXPECT_EQ(back.pixels.argb[0], 128);
    EXPECT_NEAR(back.pixels.argb[1], 255, 1);
    EXPECT_NEAR(back.pixels.argb[3], 100, 1);
}

TEST(ImageIo, FormatsWithoutAlphaGetColourOnly) {
    ScratchDir dir;
    ArgbPixels image{1, 1, {0, 200, 100, 50}};
    writeImage(dir.file("o.jpg"), viewOf(image), {0, 0, 1, 1});
    auto in = OIIO::ImageInput::open(dir.file("o.jpg"));
    ASSERT_TRUE(in);
    // JPEG is lossy, so only the channel count is compared, not the colours.
    EXPECT_EQ(in->spec().nchannels, 3);
}

TEST(ImageIo, WritesThroughATemporaryFileAndCreatesFolders) {
    ScratchDir dir;
    const ArgbPixels image = pattern(4, 4);
    const std::string target = dir.file("new/deeper/out.png");
    writeImage(target, viewOf(image), {0, 0, 4, 4});
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"new/deeper/out.png"});

    // Replacing a file leaves exactly the new one.
    const ArgbPixels other = pattern(3, 3);
    writeImage(target, viewOf(other), {0, 0, 3, 3});
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"new/deeper/out.png"});
    // The name is the same as before, so only the new width proves that the content was replaced.
    EXPECT_EQ(readImage(target, 100).pixels.width, 3);

    // An unknown format fails before anything is written.
    EXPECT_THROW(writeImage(dir.file("out.nope"), viewOf(image), {0, 0, 4, 4}), RunError);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"new/deeper/out.png"});
}

// What a forced exit relies on: abandoning removes every unfinished
// temporary, keeps finished files, and no temporary appears afterwards.
TEST(TemporaryFiles, AbandonRemovesUnfinishedFilesAndRefusesNewOnes) {
    ScratchDir dir;
    TemporaryFiles files;
    // Counts the calls of `make`, to tell a refused `create` from one that ran it and then threw.
    int made = 0;
    auto make = [&](const std::filesystem::path& path) {
        ++made;
        test::writeBytes(path.string(), "partial");
        return true;
    };
    ASSERT_TRUE(files.create(dir.file(".a.part"), dir.file("a.png"), make));
    ASSERT_TRUE(files.create(dir.file(".b.part"), dir.file("b.png"), make));
    ASSERT_TRUE(files.create(dir.file(".done.part"), dir.file("done.png"), make));
    files.rename(dir.file(".done.part"), dir.file("done.png"));
    files.discard(dir.file(".b.part"));  // a write that failed
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{".a.part", "done.png"}));

    ASSERT_TRUE(files.abandon(std::chrono::seconds(1)));
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"done.png"});
    // A write that was under way cannot finish, and none can start.
    EXPECT_THROW(files.rename(dir.file(".a.part"), dir.file("a.png")), RunError);
    EXPECT_THROW(files.create(dir.file(".c.part"), dir.file("c.png"), make), RunError);
    // Still 3: the refused `create` threw without calling `make`, so `.c.part` was never made.
    EXPECT_EQ(made, 3);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"done.png"});
}

// A write stuck in creating its file must not hold up a forced exit.
TEST(TemporaryFiles, AbandonGivesUpOnAStuckCreate) {
    ScratchDir dir;
    TemporaryFiles files;
    std::promise<void> entered, finish;
    std::thread stuck([&] {
        files.create(dir.file(".a.part"), dir.file("a.png"), [&](const std::filesystem::path&) {
            entered.set_value();
            finish.get_future().wait();
            return false;
        });
    });
    // Without this wait `abandon` could run first; `create` would then throw inside the thread,
    // which ends the whole program.
    entered.get_future().wait();
    EXPECT_FALSE(files.abandon(std::chrono::milliseconds(10)));
    // Must come before `join`, since the callback blocks until this promise is set.
    finish.set_value();
    stuck.join();
    // Abandoning can be repeated, and succeeds once the stuck `create` has returned.
    EXPECT_TRUE(files.abandon(std::chrono::seconds(1)));
}

TEST(ImageIo, BadInputsFailWithTheFileName) {
    ScratchDir dir;
    const ArgbPixels image = pattern(64, 64);
    writeImage(dir.file("good.png"), viewOf(image), {0, 0, 64, 64});
    const std::string bytes = test::readBytes(dir.file("good.png"));
    test::writeBytes(dir.file("truncated.png"), bytes.substr(0, bytes.size() / 2));
    test::writeBytes(dir.file("garbage.png"), "this is not an image at all, not even close");
    // The header claims 10^10 pixels and no pixel data follows: only a check
    // made before decoding can name the limit.
    test::writeBytes(dir.file("huge.ppm"), "P6\n100000 100000\n255\n");

    struct Case {
        std::string file;
        std::uint64_t maxPixels;
        const char* reason;
    };
    // An empty reason is found in any message, so those cases check only the file name prefix and
    // the single line. The 64 x 64 image has 4096 pixels, one more than its limit of 4095.
    const Case cases[] = {
        {dir.file("missing.png"), 1000000, "no such file"},
        {dir.file("truncated.png"), 1000000, ""},
        {dir.file("garbage.png"), 1000000, ""},
        {dir.file("huge.ppm"), 268435456, "--max-pixels"},
        {dir.file("good.png"), 4095, "64 x 64 pixels is more than the limit of 4095"},
        {dir.path().string(), 1000000, "folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            readImage(c.file, c.maxPixels);
            ADD_FAILURE() << "accepted";
        } catch (const RunError& error) {
            const std::string message = error.what();
            // `rfind` with position 0 can match only at the very start, so this means "begins
            // with".
            EXPECT_EQ(message.rfind(c.file + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    // The limit is inclusive: exactly 4096 pixels are accepted.
    EXPECT_EQ(readImage(dir.file("good.png"), 4096).pixels.width, 64);
}

}  // namespace
}  // namespace cli
