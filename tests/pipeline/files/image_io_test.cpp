#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/files/image_read.h>
#include <pipeline/files/image_write.h>
#include <pipeline/files/temporary_files.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <future>
#include <thread>

#include "test_files.h"

namespace pipeline {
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
            px[1] = static_cast<std::uint8_t>(x * 9);
            px[2] = static_cast<std::uint8_t>(y * 13);
            px[3] = static_cast<std::uint8_t>(255 - x - y);
        }
    }
    return image;
}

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

// OpenImageIO's GIF reader gives its alpha channel as index 4 of four
// channels; read as given, every pixel's alpha would be the next one's red.
TEST(ImageIo, AnAlphaChannelBeyondThePixelIsTheLastChannel) {
    ScratchDir dir;
    const std::string file = dir.file("two.gif");
    const std::vector<std::uint8_t> samples = {255, 0, 0, 255, 0, 0, 0, 255};
    ASSERT_TRUE(writeSamples(file, 2, 1, 4, samples, OIIO::TypeDesc::UINT8));
    const std::vector<std::uint8_t> argb = readImage(file, 10).pixels.argb;
    ASSERT_EQ(argb.size(), 8u);
    EXPECT_EQ(argb[0], 255);  // the opaque red pixel
    EXPECT_EQ(argb[1], 255);
    EXPECT_EQ(argb[5], 0);  // the black one
}

TEST(ImageIo, ConvertsDeepSamplesAndSaysSo) {
    ScratchDir dir;
    const std::vector<std::uint16_t> sixteen = {65535, 32768, 0, 65535};
    ASSERT_TRUE(writeSamples(dir.file("deep.png"), 1, 1, 4, sixteen, OIIO::TypeDesc::UINT16));
    const ReadImage deep = readImage(dir.file("deep.png"), 10);
    EXPECT_FALSE(deep.conversion.empty());
    EXPECT_EQ(deep.pixels.argb, (std::vector<std::uint8_t>{255, 255, 128, 0}));

    // EXR stores premultiplied colour: half-covered 0.25 red is straight 0.5 red.
    const std::vector<float> premultiplied = {0.25f, 0.0f, 0.5f, 0.5f};
    ASSERT_TRUE(
        writeSamples(dir.file("p.exr"), 1, 1, 4, premultiplied, OIIO::TypeDesc::FLOAT, false));
    const ReadImage exr = readImage(dir.file("p.exr"), 10);
    EXPECT_FALSE(exr.conversion.empty());
    EXPECT_EQ(exr.pixels.argb, (std::vector<std::uint8_t>{128, 128, 0, 255}));
}

TEST(ImageIo, ExrOutputIsPremultipliedAndRecordsTheLayerWindow) {
    ScratchDir dir;
    ArgbPixels image{2, 1, {128, 255, 0, 100, 255, 0, 255, 0}};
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
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, samples.data()));
    EXPECT_NEAR(samples[0], 128.0 / 255.0, 1e-3);  // red 1 at alpha 128/255
    EXPECT_NEAR(samples[2], 100.0 / 255.0 * 128.0 / 255.0, 1e-3);
    EXPECT_NEAR(samples[3], 128.0 / 255.0, 1e-3);
    EXPECT_NEAR(samples[5], 1.0, 1e-3);

    // Read back, colour returns to straight within rounding.
    const ReadImage back = readImage(dir.file("o.exr"), 10);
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
    EXPECT_EQ(in->spec().nchannels, 3);
}

// Without alpha, pixels lie over the background, as a movie's frames do:
// a see-through pixel is the background, never its own colour.
TEST(ImageIo, FormatsWithoutAlphaShowTheImageOverTheBackground) {
    ScratchDir dir;
    // Flat 16 x 16 blocks (JPEG keeps flat colour within a level or two):
    // see-through red, half-covering red, opaque blue.
    constexpr int Size = 16;
    const std::uint8_t blocks[3][4] = {{0, 255, 0, 0}, {128, 255, 0, 0}, {255, 0, 0, 255}};
    ArgbPixels image{3 * Size, Size, {}};
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < 3 * Size; ++x) {
            image.argb.insert(image.argb.end(), blocks[x / Size], blocks[x / Size] + 4);
        }
    }
    for (const char* name : {"o.jpg", "o.ppm"}) {
        SCOPED_TRACE(name);
        writeImage(dir.file(name), viewOf(image), {0, 0, 3 * Size, Size}, {}, {0, 255, 255});
        const ArgbPixels back = readImage(dir.file(name), 1 << 20).pixels;
        const auto at = [&](int block) {
            return &back.argb[(8 * back.width + block * Size + 8) * 4];
        };
        const int expected[3][3] = {{0, 255, 255}, {128, 127, 127}, {0, 0, 255}};
        for (int block = 0; block < 3; ++block) {
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(block)[1 + c], expected[block][c], 3);
        }
    }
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
    entered.get_future().wait();
    EXPECT_FALSE(files.abandon(std::chrono::milliseconds(10)));
    finish.set_value();
    stuck.join();
    EXPECT_TRUE(files.abandon(std::chrono::seconds(1)));
}

// Names up to the file system's limit are written, though the temporary
// name adds to them; it is cut to fit, never inside a character.
TEST(ImageIo, NamesUpToTheLimitAreWritten) {
    ScratchDir dir;
    const ArgbPixels image = pattern(4, 3);
    for (const std::size_t length : {240, 241, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".png";
        writeImage(dir.file(name), viewOf(image), {0, 0, 4, 3});
        EXPECT_EQ(dir.listing(), std::vector<std::string>{name});
        std::filesystem::remove(dir.file(name));
    }
    std::string accented;
    while (accented.size() < 250) accented += "\xc3\xa9";  // é
    const std::string name = accented + ".png";
    writeImage(dir.file(name), viewOf(image), {0, 0, 4, 3});
    EXPECT_EQ(dir.listing(), std::vector<std::string>{name});

    const std::string temporary = temporaryNameFor(dir.file(name), 4194304, 4294967295u);
    EXPECT_LE(temporary.size(), std::size_t{NAME_MAX});
    const std::string kept = temporary.substr(1, temporary.find(".4194304.") - 1);
    EXPECT_EQ(kept.size() % 2, 0u) << "a character was cut in two";
    EXPECT_EQ(name.rfind(kept, 0), 0u);
    EXPECT_TRUE(temporary.ends_with(".4194304.4294967295.part")) << temporary;
}

// Files are written and read a band of rows at a time: every row of an
// image taller than several bands lands where it belongs, also in a data
// window (EXR, TIFF), in a tiled writer (IFF) and from a tiled file.
TEST(ImageIo, BandsKeepEveryRowInPlace) {
    ScratchDir dir;
    // Opaque, so that EXR's premultiplied half floats come back exactly.
    ArgbPixels image{1024, 300, {}};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(y),
                                                 static_cast<std::uint8_t>(x % 251),
                                                 static_cast<std::uint8_t>((x + y) / 9)});
        }
    }
    for (const char* name : {"b.png", "b.tif", "b.exr", "b.tga", "b.bmp", "b.iff", "b.ppm"}) {
        SCOPED_TRACE(name);
        writeImage(dir.file(name), viewOf(image), {5, 7, 1014, 290});
        const ReadImage back = readImage(dir.file(name), 1u << 30);
        ASSERT_EQ(back.pixels.width, image.width);
        ASSERT_EQ(back.pixels.height, image.height);
        EXPECT_TRUE(back.pixels.argb == image.argb);
    }

    // A tiled file with partial tiles at its right and bottom edges.
    const std::string tiled = dir.file("tiled.tif");
    {
        auto out = OIIO::ImageOutput::create(tiled);
        OIIO::ImageSpec spec(image.width, image.height, 4, OIIO::TypeDesc::UINT8);
        spec.tile_width = 64;
        spec.tile_height = 48;
        spec.attribute("oiio:UnassociatedAlpha", 1);
        std::vector<std::uint8_t> rgba;
        for (std::size_t i = 0; i < image.argb.size(); i += 4) {
            rgba.insert(rgba.end(),
                        {image.argb[i + 1], image.argb[i + 2], image.argb[i + 3], image.argb[i]});
        }
        ASSERT_TRUE(out->open(tiled, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgba.data()));
        ASSERT_TRUE(out->close());
    }
    EXPECT_TRUE(readImage(tiled, 1u << 30).pixels.argb == image.argb);
}

// Only writers that write through a checked file are used; the others
// might not notice a full disk.
TEST(ImageIo, WritesOnlyWithWritersThatReportAFailedWrite) {
    ScratchDir dir;
    for (const char* name : {"o.png", "o.jpg", "o.tif", "o.exr", "o.tga", "o.webp"}) {
        EXPECT_EQ(outputFormatProblem(name), "") << name;
    }
    for (const char* name : {"o.sgi", "o.rla", "o.fits", "o.null", "o.nope"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(outputFormatProblem(name), "");
        EXPECT_THROW(writeImage(dir.file(name), viewOf(pattern(2, 2)), {0, 0, 2, 2}), RunError);
    }
    EXPECT_TRUE(dir.listing().empty());
}

// A forced exit takes the list's lock and then prints how many files were
// written: a file renamed into place must have been counted by then.
TEST(ImageIo, AWriteIsCountedBeforeAForcedExitCanLookAtTheCount) {
    ScratchDir dir;
    TemporaryFiles& files = temporaryFiles();
    std::atomic<int> counted{0};
    bool inPlace = false, exitHadToWait = false;
    const WriteObserver observer([&] {
        inPlace = std::filesystem::exists(dir.file("o.png"));
        // What a forced exit would do now: it cannot get at the list yet.
        exitHadToWait = !std::async(std::launch::async, [&] {
                             return files.abandon(std::chrono::milliseconds(0));
                         }).get();
        ++counted;
    });
    writeImage(dir.file("o.png"), viewOf(pattern(3, 3)), {0, 0, 3, 3});
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(inPlace);
    EXPECT_TRUE(exitHadToWait);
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
    test::writeBytes(dir.file("empty.png"), "");
    // No reader but the one its first bytes name gets to look at a file:
    // zeros name none, whatever the extension says.
    test::writeBytes(dir.file("zeros.iff"), std::string(1 << 20, '\0'));
    ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0644), 0);

    struct Case {
        std::string file;
        std::uint64_t maxPixels;
        const char* reason;
    };
    const Case cases[] = {
        {dir.file("missing.png"), 1000000, "no such file"},
        {dir.file("truncated.png"), 1000000, ""},
        {dir.file("garbage.png"), 1000000, ""},
        {dir.file("huge.ppm"), 268435456, "--max-pixels"},
        {dir.file("good.png"), 4095, "64 x 64 pixels is more than the limit of 4095"},
        {dir.path().string(), 1000000, "folder"},
        {dir.file("empty.png"), 1000000, "the file is empty"},
        {dir.file("zeros.iff"), 1000000, "first bytes are those of no image format"},
        // Devices and pipes never end: they are refused before anything reads them.
        {"/dev/zero", 1000000, "not a regular file"},
        {dir.file("fifo.png"), 1000000, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            readImage(c.file, c.maxPixels);
            ADD_FAILURE() << "accepted";
        } catch (const RunError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(c.file + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    EXPECT_EQ(readImage(dir.file("good.png"), 4096).pixels.width, 64);
}

}  // namespace
}  // namespace pipeline
