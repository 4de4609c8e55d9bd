// The looping outputs (.gif, .webp, .apng) written by our sink and read
// back: the loop flag, the frame count and delays from the files' own
// blocks, the pixels through FFmpeg's decoders (GIF, APNG) or libwebp's
// animation decoder (FFmpeg cannot decode an animated WebP).
#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <pipeline/media/open_media.h>
#include <webp/demux.h>

#include <cstring>
#include <optional>

#include "test_files.h"

namespace pipeline {
namespace {

constexpr int Width = 48, Height = 32;

// Bands, top to bottom: a sprite moving over transparency (pixels that turn
// transparent again after a frame showed them), alpha 100 (under half) and
// alpha 200, then opaque blocks whose blue is the frame's own. The frames
// hold under 255 colours in all, so a palette made from every frame holds
// each exactly (the last frame's blue, too).
ArgbPixels bandedFrame(int n) {
    ArgbPixels image{Width, Height, {}};
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            std::array<std::uint8_t, 4> px{};
            if (y < 8) {
                const bool sprite = x >= 8 + 4 * n && x < 16 + 4 * n;
                px = sprite ? std::array<std::uint8_t, 4>{255, 250,
                                                          static_cast<std::uint8_t>(30 * n), 10}
                            : std::array<std::uint8_t, 4>{0, 0, 0, 0};
            } else if (y < 16) {
                px = {100, 20, 200, 60};
            } else if (y < 24) {
                px = {200, 180, 90, 30};
            } else {
                px = {255, static_cast<std::uint8_t>(x / 8 * 50),
                      static_cast<std::uint8_t>((y - 24) / 4 * 100),
                      static_cast<std::uint8_t>(n * 30)};
            }
            image.argb.insert(image.argb.end(), px.begin(), px.end());
        }
    }
    return image;
}

// Smooth colour that moves with the frame: thousands of colours for 255.
ArgbPixels richFrame(int n) {
    ArgbPixels image{Width, Height, {}};
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            image.argb.insert(
                image.argb.end(),
                {255, static_cast<std::uint8_t>((x + 3 * n) * 255 / (Width + 30)),
                 static_cast<std::uint8_t>(y * 255 / (Height - 1)),
                 static_cast<std::uint8_t>((x + y + 5 * n) * 255 / (Width + Height + 40))});
        }
    }
    return image;
}

void writeAnimation(const std::string& file, int frames, FrameRate rate, ArgbPixels (*make)(int)) {
    const auto sink =
        media::openSink({media::describeOutput({.name = FramePattern(file)}), rate}, [](auto&&) {});
    for (int n = 0; n < frames; ++n) {
        const ArgbPixels frame = make(n);
        sink->write(n, {frame.argb.data(), frame.width, frame.height, frame.width * 4},
                    {0, 0, frame.width, frame.height});
    }
    sink->finish();
}

// What a player reads of the file's timing.
struct Timing {
    int frames = 0;
    std::optional<int> loops;    // 0: forever; none: the file says nothing (plays once)
    std::vector<double> delays;  // seconds each frame shows
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<unsigned char>(bytes[at + 1]) << 16 |
           static_cast<unsigned char>(bytes[at + 2]) << 8 |
           static_cast<unsigned char>(bytes[at + 3]);
}

// GIF's blocks walked: NETSCAPE2.0 for the loops, a graphic control block's
// delay (1/100 s) before each image.
Timing gifTiming(const std::string& bytes) {
    Timing timing;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
    std::size_t at = 13;
    if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);
    auto skipSubBlocks = [&] {
        while (byte(at) != 0) at += 1 + byte(at);
        ++at;
    };
    for (;;) {
        const unsigned char block = byte(at++);
        if (block == 0x3b) return timing;
        if (block == 0x21) {
            const unsigned char label = byte(at++);
            if (label == 0xff && byte(at) == 11 && bytes.compare(at + 1, 11, "NETSCAPE2.0") == 0 &&
                byte(at + 12) == 3 && byte(at + 13) == 1) {
                timing.loops = byte(at + 14) | byte(at + 15) << 8;
            } else if (label == 0xf9) {
                timing.delays.push_back((byte(at + 2) | byte(at + 3) << 8) / 100.0);
            }
            skipSubBlocks();
        } else if (block == 0x2c) {
            ++timing.frames;
            const unsigned char packed = byte(at + 8);
            at += 9;
            if (packed & 0x80) at += 3u << ((packed & 7) + 1);
            ++at;  // the LZW code size
            skipSubBlocks();
        } else {
            ADD_FAILURE() << "not a GIF block: " << int(block) << " at " << at - 1;
            return timing;
        }
    }
}

// APNG's chunks: acTL for the frames and plays, fcTL for each delay. A
// file without acTL is a plain PNG: one frame.
Timing apngTiming(const std::string& bytes) {
    Timing timing;
    timing.frames = 1;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint32_t length = bigEndian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::size_t data = at + 8;
        if (type == "acTL") {
            timing.frames = static_cast<int>(bigEndian(bytes, data));
            timing.loops = static_cast<int>(bigEndian(bytes, data + 4));
        } else if (type == "fcTL") {
            const int numerator = static_cast<unsigned char>(bytes[data + 20]) << 8 |
                                  static_cast<unsigned char>(bytes[data + 21]);
            const int denominator = static_cast<unsigned char>(bytes[data + 22]) << 8 |
                                    static_cast<unsigned char>(bytes[data + 23]);
            timing.delays.push_back(static_cast<double>(numerator) /
                                    (denominator ? denominator : 100));
        }
        at = data + length + 4;
    }
    return timing;
}

// A WebP animation as libwebp plays it: its canvases, composited, in RGBA.
struct WebpFrames {
    Timing timing;
    std::vector<ArgbPixels> frames;
};

WebpFrames webpFrames(const std::string& bytes) {
    WebpFrames result;
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;  // not premultiplied, as ours
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) {
        ADD_FAILURE() << "libwebp cannot read the file";
        return result;
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    result.timing.frames = static_cast<int>(info.frame_count);
    // A still WebP has no animation block to hold a loop count.
    const WebPDemuxer* demuxer = WebPAnimDecoderGetDemuxer(decoder);
    if (WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) {
        result.timing.loops = static_cast<int>(info.loop_count);
    }
    int before = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* rgba = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &end)) break;
        result.timing.delays.push_back((end - before) / 1000.0);
        before = end;
        ArgbPixels frame{
            static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), {}};
        for (std::size_t i = 0; i < std::size_t{info.canvas_width} * info.canvas_height; ++i) {
            frame.argb.insert(frame.argb.end(),
                              {rgba[4 * i + 3], rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
        }
        result.frames.push_back(std::move(frame));
    }
    WebPAnimDecoderDelete(decoder);
    return result;
}

ArgbPixels pixelsOf(const refhost::Image& image) {
    ArgbPixels pixels{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y) {
        pixels.argb.insert(pixels.argb.end(), image.row(y), image.row(y) + image.width() * 4);
    }
    return pixels;
}

// The frames FFmpeg decodes, composited as a player shows them.
std::vector<ArgbPixels> decodedByFfmpeg(const std::string& file, int frames) {
    const auto source = media::openSource(
        {{InputKind::Movie, FramePattern::literal(file)}, 1u << 20}, [](const std::string&) {});
    std::vector<ArgbPixels> decoded;
    refhost::Image layer;
    for (int n = 0; n < frames && source->read(n, layer); ++n) decoded.push_back(pixelsOf(layer));
    return decoded;
}

struct Format {
    const char* file;
    bool gif;  // one bit of alpha, a palette of 255 colours and transparency
    bool webp;
    // Timing's unit: 1/100 s for GIF, 1 ms for WebP; APNG's is exact.
    double tick;
};
const Format Formats[] = {
    {"loop.gif", true, false, 0.01},
    {"loop.webp", false, true, 0.001},
    {"loop.apng", false, false, 0},
};

struct Written {
    Timing timing;
    std::vector<ArgbPixels> frames;
};

Written readBack(const Format& format, const std::string& file, int frames) {
    const std::string bytes = test::readBytes(file);
    if (format.webp) {
        WebpFrames webp = webpFrames(bytes);
        return {webp.timing, std::move(webp.frames)};
    }
    return {format.gif ? gifTiming(bytes) : apngTiming(bytes), decodedByFfmpeg(file, frames)};
}

TEST(AnimationRoundTrip, EachFormatLoopsForeverWithEveryFrameAndItsAlpha) {
    constexpr int Frames = 8;
    for (const Format& format : Formats) {
        SCOPED_TRACE(format.file);
        test::ScratchDir dir;
        const std::string file = dir.file(format.file);
        writeAnimation(file, Frames, {25, 1}, bandedFrame);
        // Nothing is left beside it: the frames kept for the palette go with it.
        EXPECT_EQ(dir.listing(), std::vector<std::string>{format.file});

        const Written back = readBack(format, file, Frames);
        EXPECT_EQ(back.timing.frames, Frames);
        EXPECT_EQ(back.timing.loops, 0);
        ASSERT_EQ(back.timing.delays.size(), std::size_t{Frames});
        for (const double delay : back.timing.delays) EXPECT_NEAR(delay, 0.04, 1e-9);

        ASSERT_EQ(back.frames.size(), std::size_t{Frames});
        for (int n = 0; n < Frames; ++n) {
            SCOPED_TRACE(n);
            const ArgbPixels sent = bandedFrame(n);
            const ArgbPixels& got = back.frames[n];
            ASSERT_EQ(got.width, Width);
            ASSERT_EQ(got.height, Height);
            int wrong = 0;
            for (std::size_t i = 0; i < sent.argb.size(); i += 4) {
                std::uint8_t alpha = sent.argb[i];
                // GIF's one bit: under half transparent, the rest opaque.
                if (format.gif) alpha = alpha < 128 ? 0 : 255;
                const bool same =
                    got.argb[i] == alpha &&
                    (alpha == 0 || std::memcmp(&got.argb[i + 1], &sent.argb[i + 1], 3) == 0);
                if (!same && wrong++ < 3) {
                    ADD_FAILURE() << "pixel " << i / 4 % Width << "," << i / 4 / Width << ": "
                                  << int(got.argb[i]) << " " << int(got.argb[i + 1]) << " "
                                  << int(got.argb[i + 2]) << " " << int(got.argb[i + 3]) << " for "
                                  << int(alpha) << " " << int(sent.argb[i + 1]) << " "
                                  << int(sent.argb[i + 2]) << " " << int(sent.argb[i + 3]);
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(AnimationRoundTrip, AGifPaletteOfManyColoursStaysClose) {
    // 255 colours for thousands of a colour cube's: dithered, each pixel a
    // little off, none far. ffmpeg's own two-pass recipe (palettegen
    // stats_mode=full, paletteuse) gives these frames the same: means of 4.3
    // to 6.9 a sample, 45 at worst; a fixed palette or one made from the
    // first frame alone drifts well past the bounds on the later frames.
    constexpr int Frames = 6;
    test::ScratchDir dir;
    const std::string file = dir.file("rich.gif");
    writeAnimation(file, Frames, {25, 1}, richFrame);
    const std::vector<ArgbPixels> back = decodedByFfmpeg(file, Frames);
    ASSERT_EQ(back.size(), std::size_t{Frames});
    for (int n = 0; n < Frames; ++n) {
        SCOPED_TRACE(n);
        const ArgbPixels sent = richFrame(n);
        int worst = 0;
        double sum = 0;
        for (std::size_t i = 0; i < sent.argb.size(); ++i) {
            if (i % 4 == 0) {
                EXPECT_EQ(back[n].argb[i], 255);
                continue;
            }
            const int difference = std::abs(back[n].argb[i] - sent.argb[i]);
            worst = std::max(worst, difference);
            sum += difference;
        }
        const double mean = sum / (sent.argb.size() / 4 * 3);
        EXPECT_LE(mean, 8.0);
        EXPECT_LE(worst, 50);
    }
}

TEST(AnimationRoundTrip, DelaysFollowTheRate) {
    // In the formats' own units, each frame's delay rounded so that the
    // sum stays on the clock: no drift over a long loop.
    constexpr int Frames = 12;
    const FrameRate rates[] = {{24, 1}, {30000, 1001}};
    for (const Format& format : Formats) {
        for (const FrameRate rate : rates) {
            SCOPED_TRACE(std::string(format.file) + " at " + std::to_string(rate.num) + "/" +
                         std::to_string(rate.den));
            test::ScratchDir dir;
            const std::string file = dir.file(format.file);
            writeAnimation(file, Frames, rate, bandedFrame);
            const Timing timing = readBack(format, file, 0).timing;
            const double period = static_cast<double>(rate.den) / rate.num;
            ASSERT_EQ(timing.delays.size(), std::size_t{Frames});
            double sum = 0;
            for (const double delay : timing.delays) {
                EXPECT_NEAR(delay, period, format.tick + 1e-9);
                sum += delay;
            }
            EXPECT_NEAR(sum, Frames * period, format.tick + 1e-9);
        }
    }
}

TEST(AnimationRoundTrip, OneFrameIsAFileOfOneFrame) {
    for (const Format& format : Formats) {
        SCOPED_TRACE(format.file);
        test::ScratchDir dir;
        const std::string file = dir.file(format.file);
        writeAnimation(file, 1, {25, 1}, bandedFrame);
        const Written back = readBack(format, file, 2);
        EXPECT_EQ(back.timing.frames, 1);
        ASSERT_EQ(back.frames.size(), 1u);
        EXPECT_EQ(back.frames[0].width, Width);
    }
}

}  // namespace
}  // namespace pipeline
