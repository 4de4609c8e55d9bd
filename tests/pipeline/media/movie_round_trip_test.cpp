// Movies written by our sink and read back by our source, with the
// libraries alone: frame numbers, pixels, alpha and the atomic write.
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/media/open_media.h>

#include "media/numbered_frames.h"
#include "test_files.h"

namespace pipeline {
namespace {

using test::numberedFrame;
using test::numberShown;

constexpr int Frames = 30;

// A numbered frame whose lower rows fade from transparent to opaque.
ArgbPixels fadingNumberedFrame(int number) {
    ArgbPixels image = numberedFrame(number);
    for (int y = test::NumberedHeight * 3 / 4; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t* px = &image.argb[(static_cast<std::size_t>(y) * image.width + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 255 / (image.width - 1));
            px[1] = 200;
            px[2] = 40;
            px[3] = 90;
        }
    }
    return image;
}

ArgbPixels pixelsOf(const refhost::Image& image) {
    ArgbPixels pixels{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        pixels.argb.insert(pixels.argb.end(), image.row(y), image.row(y) + image.width() * 4);
    }
    return pixels;
}

void writeMovie(const std::string& file, int frames) {
    const auto sink = media::openSink(
        {media::describeOutput({.name = FramePattern(file)}), {24, 1}}, [](auto&&) {});
    for (int n = 0; n < frames; ++n) {
        const ArgbPixels frame = fadingNumberedFrame(n);
        sink->write(n, {frame.argb.data(), frame.width, frame.height, frame.width * 4},
                    {0, 0, frame.width, frame.height});
    }
    sink->finish();
}

TEST(MovieRoundTrip, FramesComeBackByNumberWithTheirAlpha) {
    // Lossy codecs blur the sharp chroma edges of the bars (4:2:0), so they
    // are held to a mean difference and a share of larger ones; the others
    // to their largest difference.
    struct Case {
        const char* file;
        int worst;           // largest difference of a sample
        double mean;         // largest mean difference of the samples
        double shareAbove6;  // largest share of samples more than 6 off
        bool alpha;
        bool exactCount;  // the container's index gives the frame count
    };
    const Case cases[] = {
        {"ffv1.mkv", 0, 0, 0, true, false},
        {"prores.mov", 2, 0.1, 0, true, true},
        {"vp9.webm", 255, 1.5, 0.04, true, false},
        {"h264.mp4", 255, 1.5, 0.04, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::ScratchDir dir;
        const std::string file = dir.file(c.file);
        writeMovie(file, Frames);
        EXPECT_EQ(dir.listing(), std::vector<std::string>{c.file});

        const auto source =
            media::openSource({media::describeInput(file), 1u << 20}, [](const std::string&) {});
        const media::SourceInfo& info = source->info();
        ASSERT_TRUE(info.rate);
        EXPECT_EQ(info.rate->num, 24);
        EXPECT_EQ(info.rate->den, 1);
        ASSERT_TRUE(info.frames);
        EXPECT_EQ(info.frames->count(), Frames);
        EXPECT_EQ(info.estimated, !c.exactCount);

        refhost::Image layer;
        // From the start, then far enough ahead to seek, then on to the end.
        for (const int frame : {0, 1, 2, 26, 27, 29}) {
            SCOPED_TRACE(frame);
            ASSERT_TRUE(source->read(frame, layer));
            const ArgbPixels got = pixelsOf(layer);
            EXPECT_EQ(numberShown(got), frame);
            const ArgbPixels sent = fadingNumberedFrame(frame);
            ASSERT_EQ(got.argb.size(), sent.argb.size());
            int worst = 0, above6 = 0;
            double sum = 0;
            for (std::size_t i = 0; i < got.argb.size(); ++i) {
                // Without alpha in the file, colour lies over black.
                const std::size_t pixel = i / 4 * 4;
                int expected = sent.argb[i];
                if (!c.alpha) {
                    expected = i % 4 == 0 ? 255 : (expected * sent.argb[pixel] + 127) / 255;
                }
                const int difference = std::abs(got.argb[i] - expected);
                worst = std::max(worst, difference);
                sum += difference;
                above6 += difference > 6;
            }
            const double samples = static_cast<double>(got.argb.size());
            EXPECT_LE(worst, c.worst);
            EXPECT_LE(sum / samples, c.mean);
            EXPECT_LE(above6 / samples, c.shareAbove6);
        }
        EXPECT_FALSE(source->read(Frames, layer));
    }
}

// Smooth colour everywhere, saturated in the corners: what drifts shows.
ArgbPixels colourField(int width, int height) {
    ArgbPixels image{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.argb.insert(image.argb.end(),
                              {255, static_cast<std::uint8_t>(x * 255 / (width - 1)),
                               static_cast<std::uint8_t>(y * 255 / (height - 1)),
                               static_cast<std::uint8_t>((x + y) * 255 / (width + height - 2))});
        }
    }
    return image;
}

TEST(MovieRoundTrip, FiveGenerationsThroughYuvDoNotDrift) {
    // Lossless H.264 keeps the YUV samples: what changes from one generation
    // to the next is our conversions alone, RGB to 4:2:0 and back. Each
    // generation loses a little detail to the chroma subsampling, but the
    // colour on average stays where it was.
    const int width = 96, height = 64;
    test::ScratchDir dir;
    ArgbPixels picture = colourField(width, height);
    const ArgbPixels original = picture;
    for (int generation = 1; generation <= 5; ++generation) {
        SCOPED_TRACE(generation);
        const std::string file = dir.file("generation" + std::to_string(generation) + ".mp4");
        {
            const auto sink = media::openSink(
                {media::describeOutput({.name = FramePattern(file), .crf = 0.0}), {24, 1}},
                [](auto&&) {});
            sink->write(0, {picture.argb.data(), width, height, width * 4}, {0, 0, width, height});
            sink->finish();
        }
        const auto source =
            media::openSource({media::describeInput(file), 1u << 20}, [](const std::string&) {});
        refhost::Image layer;
        ASSERT_TRUE(source->read(0, layer));
        picture = pixelsOf(layer);
        ASSERT_EQ(picture.argb.size(), original.argb.size());
    }
    // Away from the edges, where the chroma has neighbours on every side.
    for (int channel = 1; channel < 4; ++channel) {
        double drift = 0;
        int samples = 0;
        for (int y = 4; y < height - 4; ++y) {
            for (int x = 4; x < width - 4; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4 + channel;
                drift += picture.argb[at] - original.argb[at];
                ++samples;
            }
        }
        EXPECT_LT(std::abs(drift / samples), 0.25)
            << "channel " << channel << " drift " << drift / samples;
    }
}

TEST(MovieRoundTrip, AMovieIsOnlyThereWhenFinished) {
    test::ScratchDir dir;
    const std::string file = dir.file("sub/out.mkv");
    const ArgbPixels frame = numberedFrame(1);
    {
        const auto sink = media::openSink(
            {media::describeOutput({.name = FramePattern(file)}), {24, 1}}, [](auto&&) {});
        sink->write(0, {frame.argb.data(), frame.width, frame.height, frame.width * 4},
                    {0, 0, frame.width, frame.height});
        ASSERT_EQ(dir.listing().size(), 1u);
        EXPECT_TRUE(dir.listing()[0].ends_with(".part")) << dir.listing()[0];
    }  // dropped unfinished, as after a failed frame
    EXPECT_TRUE(dir.listing().empty());
}

}  // namespace
}  // namespace pipeline
