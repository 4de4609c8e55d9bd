// The fast ARGB to YUV conversion against swscale itself, called as the
// movie sink called it alone: every byte of every case must match.
extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "argb_to_yuv.h"
#include "exact_scalers.h"

namespace pipeline::media {
namespace {

// Failure messages print the pattern as a number, from 0 for Random to 4 for Ramp, so a new one is
// best added at the end.
enum class Pattern { Random, Transparent, Extremes, Stripes, Ramp };

// Pixels of a frame, bytes a, r, g, b, rows `stride` apart from an unaligned start.
struct Frame {
    // Width and height count pixels, stride counts bytes.
    int width = 0, height = 0, stride = 0;
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* data() const { return bytes.data() + 3; }
};

Frame makeFrame(int width, int height, Pattern pattern, unsigned seed) {
    // Each row has 12 bytes of padding, so code that takes the stride for width * 4 reads the
    // wrong pixels. A 5 x 7 frame has a stride of 32 and 7 * 32 + 3 = 227 bytes, the 3 making room
    // for the shifted start.
    Frame f{width, height, width * 4 + 12, {}};
    f.bytes.assign(static_cast<std::size_t>(f.stride) * height + 3, 0);
    // The standard fixes the sequence mt19937 gives for a seed, so a failing frame comes out the
    // same on every run.
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = f.bytes.data() + 3 + y * f.stride + 4 * x;
            const auto any = [&] { return static_cast<std::uint8_t>(random() & 0xFF); };
            switch (pattern) {
                case Pattern::Random:
                    p[0] = 0xFF;
                    p[1] = any();
                    p[2] = any();
                    p[3] = any();
                    break;
                case Pattern::Transparent:
                    // Alpha of any value, colour under it that is not premultiplied.
                    p[0] = (x + y) % 3 == 0 ? 0 : any();
                    p[1] = any();
                    p[2] = any();
                    p[3] = any();
                    break;
                case Pattern::Extremes: {
                    // Each channel 0 or 255, changing at every pixel: the
                    // filters' overshoot meets the clips.
                    const unsigned bits = random();
                    // One draw serves the whole pixel, a bit for each colour channel.
                    p[0] = 0xFF;
                    p[1] = bits & 1 ? 255 : 0;
                    p[2] = bits & 2 ? 255 : 0;
                    p[3] = bits & 4 ? 255 : 0;
                    break;
                }
                case Pattern::Stripes:
                    p[0] = 0xFF;
                    // Red changes at every column, green at every row and blue every three
                    // columns, so the pixels that subsampled chroma combines differ from each
                    // other. In row 0 blue is 0 for x = 0 to 2 and 255 for 3 to 5.
                    p[1] = x % 2 ? 255 : 0;
                    p[2] = y % 2 ? 255 : 0;
                    p[3] = (x / 3 + y) % 2 ? 255 : 0;
                    break;
                case Pattern::Ramp:
                    p[0] = 0xFF;
                    // The max keeps the divisor from being zero for a frame one pixel wide. At
                    // width 33 red is 7 at x = 1 and reaches 255 at x = 32.
                    p[1] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
                    p[2] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
                    p[3] = static_cast<std::uint8_t>(255 - p[1]);
                    break;
            }
        }
    }
    return f;
}

// The data pointers point into the byte vectors. Moving a Planes keeps them valid, but a copy
// would still point into the original's memory.
struct Planes {
    std::vector<std::uint8_t> bytes[3];
    int stride[3] = {};
    std::uint8_t* data[3] = {};
};

Planes makePlanes(int width, int height, AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    Planes p;
    for (int i = 0; i < 3; ++i) {
        // Negating before and after the shift rounds up, so an odd size keeps its last chroma
        // column: 33 at a shift of 1 gives 17, where a plain shift would give 16.
        const int w = i ? -(-width >> d->log2_chroma_w) : width;
        const int h = i ? -(-height >> d->log2_chroma_h) : height;
        // Room past each row: swscale's kernels may write whole vectors.
        p.stride[i] = (w + 63) / 64 * 64 + 64;
        // Both sides start from the same fill, so a pixel that only one of them writes shows up as
        // a difference unless it happens to be 0x5A. The extra row gives room after the last one.
        p.bytes[i].assign(static_cast<std::size_t>(p.stride[i]) * (h + 1), 0x5A);
        p.data[i] = p.bytes[i].data();
    }
    return p;
}

// The sink's call.
Planes bySwscale(const Frame& f, AVPixelFormat format, int space) {
    Planes out = makePlanes(f.width, f.height, format);
    const Scaler sws = argbToYuvScaler(f.width, f.height, format, space);
    // ASSERT_TRUE needs a function that returns void, so the failure is recorded here and the
    // unconverted planes are returned.
    EXPECT_TRUE(sws);
    if (!sws) return out;
    // Packed ARGB has a single plane; the other three entries stay null with a stride of 0.
    const std::uint8_t* const src[4] = {f.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {f.stride, 0, 0, 0};
    // The whole frame goes in as one slice from row 0, so the number of rows written must equal
    // the height.
    const int done = sws_scale(sws.get(), src, srcStride, 0, f.height, out.data, out.stride);
    EXPECT_EQ(done, f.height);
    return out;
}

// The first differing byte of the planes' pixels, or an empty string.
std::string firstDifference(const Planes& a, const Planes& b, int width, int height,
                            AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    for (int i = 0; i < 3; ++i) {
        // Plane sizes are rounded up as in makePlanes, and only the pixels are compared. The
        // padding after them may hold whatever a kernel wrote past the row.
        const int w = i ? -(-width >> d->log2_chroma_w) : width;
        const int h = i ? -(-height >> d->log2_chroma_h) : height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // One byte is one sample, which holds for the 8-bit formats compared here.
                const int av = a.data[i][y * a.stride[i] + x], bv = b.data[i][y * b.stride[i] + x];
                if (av != bv) {
                    return "plane " + std::to_string(i) + " (" + std::to_string(x) + ", " +
                           std::to_string(y) + "): swscale " + std::to_string(av) + ", ours " +
                           std::to_string(bv);
                }
            }
        }
    }
    return {};
}

bool matchedLibrary() {
    // Asks the library loaded at run time, whose version can differ from that of the headers this
    // was built with.
    const unsigned v = swscale_version();
#if defined(__x86_64__)
    return AV_VERSION_MAJOR(v) == 6 && AV_VERSION_MINOR(v) == 7;
#else
    (void)v;
    return false;
#endif
}

TEST(ArgbToYuv, MatchesSwscaleByteForByte) {
    if (!matchedLibrary()) GTEST_SKIP() << "the fast path stands aside for this libswscale";
    struct Size {
        int width, height;
    };
    // Full HD and the sizes the sink pads odd frames to; odd sizes, the
    // smallest taken, and widths where the wide kernels leave a tail.
    const Size sizes[] = {{1920, 1080}, {1282, 722}, {642, 362}, {33, 17},  {17, 33},
                          {4, 4},       {5, 7},      {6, 6},     {130, 66}, {46, 14}};
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P};
    const Pattern patterns[] = {Pattern::Random, Pattern::Transparent, Pattern::Extremes,
                                Pattern::Stripes, Pattern::Ramp};
    const int spaces[] = {SWS_CS_ITU709, SWS_CS_DEFAULT, SWS_CS_BT2020};
    const YuvKernels kernels[] = {YuvKernels::Widest, YuvKernels::Avx2, YuvKernels::Scalar};
    // The seed grows with every frame made, so no two frames share one. It follows the loop order:
    // adding or moving a size, format, space or pattern gives later frames other pixels.
    unsigned seed = 1;
    for (const Size size : sizes) {
        for (const AVPixelFormat format : formats) {
            for (const int space : spaces) {
                // One converter serves all patterns and kernels of its size, format and space, so
                // anything left over from an earlier call would show as a difference.
                auto converter =
                    ArgbToYuv::make(size.width, size.height, format, sws_getCoefficients(space));
                // The converter is used through its pointer below, so the test has to stop here if
                // none was made.
                ASSERT_TRUE(converter) << size.width << " x " << size.height;
                for (const Pattern pattern : patterns) {
                    // Full HD once a format: its cost is in its size.
                    if (size.width == 1920 &&
                        (pattern != Pattern::Random || space != SWS_CS_ITU709)) {
                        // This leaves three Full HD frames, one for each format, while each
                        // smaller size gets 45: three formats, three spaces and five patterns.
                        continue;
                    }
                    const Frame frame = makeFrame(size.width, size.height, pattern, seed++);
                    const Planes expected = bySwscale(frame, format, space);
                    for (const YuvKernels k : kernels) {
                        // Fresh planes for each kernel choice, so pixels one of them skips cannot
                        // pass on what the previous one wrote.
                        Planes ours = makePlanes(size.width, size.height, format);
                        converter->convert(frame.data(), frame.stride, ours.data, ours.stride, k);
                        EXPECT_EQ(firstDifference(expected, ours, size.width, size.height, format),
                                  "")
                            << av_get_pix_fmt_name(format) << ' ' << size.width << " x "
                            << size.height << " space " << space << " pattern "
                            << static_cast<int>(pattern) << " kernels " << static_cast<int>(k);
                    }
                }
            }
        }
    }
}

TEST(ArgbToYuv, LeavesOtherFormatsAndTinyFramesToSwscale) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Refused in turn are a 10-bit format, one with interleaved chroma and one that is not YUV,
    // then a width of 3 and a height of 2. The other test has 4 x 4 accepted.
    EXPECT_FALSE(ArgbToYuv::make(64, 64, AV_PIX_FMT_YUV420P10, bt709));
    EXPECT_FALSE(ArgbToYuv::make(64, 64, AV_PIX_FMT_NV12, bt709));
    EXPECT_FALSE(ArgbToYuv::make(64, 64, AV_PIX_FMT_BGRA, bt709));
    EXPECT_FALSE(ArgbToYuv::make(3, 64, AV_PIX_FMT_YUV420P, bt709));
    EXPECT_FALSE(ArgbToYuv::make(64, 2, AV_PIX_FMT_YUV444P, bt709));
    // The plain case shows that the refusals above are not simply for every input: with the
    // matched library a converter is made, with another one it is refused too.
    EXPECT_EQ(static_cast<bool>(ArgbToYuv::make(64, 64, AV_PIX_FMT_YUV420P, bt709)),
              matchedLibrary());
}

}  // namespace
}  // namespace pipeline::media
