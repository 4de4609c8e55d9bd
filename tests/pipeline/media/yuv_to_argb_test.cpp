// The fast YUV to ARGB conversion against swscale itself, called as the
// movie source called it alone: every byte of every case must match.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <pipeline/media/open_media.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exact_scalers.h"
#include "test_files.h"
#include "yuv_to_argb.h"

namespace pipeline::media {
namespace {

// The sample fills makePicture can draw. Random and ChromaExtremes take values from the seeded
// generator, while the others depend only on the position and the plane, so the seed doesn't
// change them.
enum class Pattern { Random, Black, White, ChromaExtremes, Stripes };

// A source picture whose planes are held in sample order of the format: three planes, or Y and one
// paired chroma plane, in which case bytes[2] stays empty. Rows start at plane(p) and lie
// stride[p] bytes apart. Pointers from plane() point into the vectors, so they hold only while the
// vectors keep their storage; set writes in place and doesn't disturb them.
struct Picture {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    std::vector<std::uint8_t> bytes[3];
    int stride[3] = {};  // in bytes
    int offset[3] = {};  // unaligned starts
    int depth = 8;
    const std::uint8_t* plane(int p) const { return bytes[p].data() + offset[p]; }
    // Here x counts samples, not bytes, so in a paired plane U and V have their own x. The caller
    // keeps x and y inside the plane, as nothing is checked, and a value above the depth is stored
    // as it is, which the refusal test relies on.
    void set(int p, int x, int y, int value) {
        std::uint8_t* at = bytes[p].data() + offset[p] + y * stride[p];
        if (depth == 8) {
            at[x] = static_cast<std::uint8_t>(value);
        } else {
            const auto sample = static_cast<std::uint16_t>(value);
            // Deeper samples are two bytes in the machine's own byte order; memcpy writes them
            // into the byte buffer without an aliasing cast.
            std::memcpy(at + 2 * x, &sample, 2);
        }
    }
};

// Builds the planes from the format's descriptor, so one function serves the different
// subsamplings and the paired layouts. The padding is counted in samples, and the same arguments
// give the same picture because the generator starts from the seed.
Picture makePicture(int width, int height, AVPixelFormat format, Pattern pattern, int padding,
                    std::uint32_t seed) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    Picture pic;
    pic.width = width;
    pic.height = height;
    pic.format = format;
    pic.depth = d->comp[0].depth;
    // The largest sample of the depth, 255 for 8 bits and 1023 for 10, which also serves as the
    // mask that cuts a random number to the depth.
    const int bytes = pic.depth > 8 ? 2 : 1, top = (1 << pic.depth) - 1;
    std::mt19937 random(seed);
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        // A paired plane holds U and V in turn.
        const int w = (p ? -(-width >> d->log2_chroma_w) : width) * (p && planes == 2 ? 2 : 1);
        // Negating before and after the shift rounds up, so an odd last row keeps its chroma: 5
        // rows with a shift of 1 give -(-5 >> 1) = 3, where 5 >> 1 would give 2.
        const int h = p ? -(-height >> d->log2_chroma_h) : height;
        pic.stride[p] = (w + padding) * bytes;
        // With padding the first sample sits three samples into the buffer, so the rows don't
        // start on a vector boundary; without padding the plane starts at the buffer's start and
        // its rows are contiguous.
        pic.offset[p] = padding ? 3 * bytes : 0;
        // The bytes outside the picture hold 0x5A. In a 10- or 12-bit plane two of them read as
        // 0x5A5A = 23130, far above the depth, so a converter that took padding for samples would
        // change its result or refuse the picture. The 64 spare bytes leave room for vector loads
        // that run past the last row.
        pic.bytes[p].assign(static_cast<std::size_t>(pic.stride[p]) * h + pic.offset[p] + 64, 0x5A);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int v = 0;
                switch (pattern) {
                    case Pattern::Random:
                        v = static_cast<int>(random() & top);
                        break;
                    case Pattern::Black:
                        v = 0;
                        break;
                    case Pattern::White:
                        v = top;
                        break;
                    case Pattern::ChromaExtremes:
                        // Luma stays random while each chroma sample is either 0 or the maximum,
                        // which drives the colour matrix far outside the range of a byte and so
                        // tests the clamping.
                        v = p ? ((random() & 1) ? top : 0) : static_cast<int>(random() & top);
                        break;
                    // A checkerboard in a plane of its own. In a paired plane U takes the even x
                    // and V the odd, so there each of them is constant along a row and flips from
                    // row to row.
                    case Pattern::Stripes:
                        // Edges as sharp as they come, where the filters overshoot most.
                        v = ((x + y + p) & 1) ? top : 0;
                        break;
                }
                pic.set(p, x, y, v);
            }
        }
    }
    return pic;
}

// The expected bytes: the whole picture through swscale in one call, into tightly packed rows of 4
// bytes a pixel.
std::vector<std::uint8_t> bySwscale(const Picture& pic, int space, bool fullRange) {
    // Its note on the two-tap rows it cannot shortcut is expected here.
    av_log_set_level(AV_LOG_ERROR);
    const Scaler scaler = yuvToArgbScaler(pic.width, pic.height, pic.format, space, fullRange, 1);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and can't
    // stand in a function that returns one.
    EXPECT_TRUE(scaler);
    SwsContext* s = scaler.get();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pic.width) * 4 * pic.height);
    // A paired format has no third plane. Its empty vector is passed as null with a stride of 0,
    // rather than as a pointer made from an empty buffer.
    const std::uint8_t* src[4] = {pic.plane(0), pic.plane(1),
                                  pic.bytes[2].empty() ? nullptr : pic.plane(2), nullptr};
    const int srcStride[4] = {pic.stride[0], pic.stride[1], pic.stride[2], 0};
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {pic.width * 4, 0, 0, 0};
    // sws_scale returns the number of rows it wrote, so anything but the full height is a failure.
    EXPECT_EQ(sws_scale(s, src, srcStride, 0, pic.height, dst, dstStride), pic.height);
    return out;
}

// Converts the picture in the given number of row ranges, one after another into the same buffer,
// as threads would share it out. The result must not depend on where the cuts fall.
std::vector<std::uint8_t> byConverter(const YuvToArgb& converter, const Picture& pic,
                                      YuvKernels kernels, int slices) {
    YuvPlanes planes;
    for (int p = 0; p < converter.planes(); ++p) {
        planes.data[p] = pic.plane(p);
        planes.stride[p] = pic.stride[p];
    }
    // Filled with 0x11 and not with zeros, so that rows the converter leaves unwritten stand out
    // in the comparison.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pic.width) * 4 * pic.height, 0x11);
    for (int s = 0; s < slices; ++s) {
        // Each range ends where the next begins, since both use the same division: 23 rows in 3
        // slices give 0 to 7, 7 to 15 and 15 to 23. With more slices than rows some are empty, as
        // 0 to 0 for a single row in two slices.
        converter.convertRows(planes, out.data(), pic.width * 4, pic.height * s / slices,
                              pic.height * (s + 1) / slices, kernels);
    }
    return out;
}

// The first differing pixel, for the message.
std::string firstDifference(const std::vector<std::uint8_t>& ours,
                            const std::vector<std::uint8_t>& theirs, int width) {
    // The index runs over ours alone, so theirs must be at least as long. For a width of 48, byte
    // 200 belongs to pixel 50, reported as (2, 1) byte 0.
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] != theirs[i]) {
            const std::size_t pixel = i / 4;
            return "pixel (" + std::to_string(pixel % width) + ", " +
                   std::to_string(pixel / width) + ") byte " + std::to_string(i % 4) + ": " +
                   std::to_string(ours[i]) + " instead of " + std::to_string(theirs[i]);
        }
    }
    return "none";
}

// Elsewhere (another libswscale, another processor) every picture goes to
// swscale itself, and there is nothing to compare.
bool fastPathHere() {
    // A small 4:2:0 picture serves as the probe. The tests that need the fast path skip when it
    // gives null, so a null converter later in such a test is a failure of that case.
    return YuvToArgb::make(2, 2, AV_PIX_FMT_YUV420P, sws_getCoefficients(SWS_CS_DEFAULT), false) !=
           nullptr;
}

constexpr int Spaces[] = {SWS_CS_ITU709, SWS_CS_FCC, SWS_CS_DEFAULT, SWS_CS_SMPTE240M,
                          SWS_CS_BT2020};
constexpr AVPixelFormat Formats[] = {
    AV_PIX_FMT_YUV420P,   AV_PIX_FMT_YUV422P,   AV_PIX_FMT_YUV444P,   AV_PIX_FMT_YUV420P10,
    AV_PIX_FMT_YUV422P10, AV_PIX_FMT_YUV444P10, AV_PIX_FMT_YUV420P12, AV_PIX_FMT_YUV444P12,
    AV_PIX_FMT_NV12,      AV_PIX_FMT_NV21};

// Compares one case for the three kernel choices against a single swscale result. It returns void
// because the ASSERT macros need that; they leave only this function, so callers look at
// HasFatalFailure before going on.
void expectSame(int width, int height, AVPixelFormat format, Pattern pattern, int padding,
                int space, bool fullRange, int slices, std::uint32_t seed) {
    const Picture pic = makePicture(width, height, format, pattern, padding, seed);
    const auto converter =
        YuvToArgb::make(width, height, format, sws_getCoefficients(space), fullRange);
    ASSERT_TRUE(converter) << width << "x" << height;
    const std::vector<std::uint8_t> theirs = bySwscale(pic, space, fullRange);
    for (const YuvKernels kernels : {YuvKernels::Widest, YuvKernels::Avx2, YuvKernels::Scalar}) {
        const std::vector<std::uint8_t> ours = byConverter(*converter, pic, kernels, slices);
        // Compared as a bool, so a failure prints the case and the first wrong pixel instead of
        // the contents of two vectors.
        ASSERT_TRUE(ours == theirs)
            << av_get_pix_fmt_name(format) << " " << width << "x" << height << " space " << space
            << (fullRange ? " full" : " limited") << " pattern " << static_cast<int>(pattern)
            << " padding " << padding << " slices " << slices
            << (kernels == YuvKernels::Scalar ? " scalar"
                : kernels == YuvKernels::Avx2 ? " avx2"
                                              : " widest")
            << ": " << firstDifference(ours, theirs, width);
    }
}

// Every size class the filters treat apart: too small for the full bicubic
// filter, odd (whose chroma steps drift across the picture), edges folded
// in at both ends, and the sizes movies come in.
TEST(YuvToArgb, SmallAndOddSizesMatchSwscaleInEveryFormatRangeAndSpace) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    const std::pair<int, int> sizes[] = {
        {1, 1},   {2, 2},   {3, 5},   {5, 3},   {4, 7},   {7, 4},   {6, 9},   {9, 6},   {8, 8},
        {10, 11}, {17, 13}, {16, 16}, {31, 33}, {64, 48}, {65, 47}, {100, 3}, {3, 100}, {129, 71}};
    std::uint32_t seed = 1;
    // The product of these loops is 10 formats x 5 spaces x 2 ranges x 18 sizes x 3 patterns, or
    // 5400 cases, each run with three kernels. That is why the sizes stay small here.
    for (const AVPixelFormat format : Formats) {
        for (const int space : Spaces) {
            for (const bool full : {false, true}) {
                for (const auto& [w, h] : sizes) {
                    for (const Pattern pattern :
                         {Pattern::Random, Pattern::ChromaExtremes, Pattern::Stripes}) {
                        // Padding and slices are derived from the size to vary them without
                        // further loops: 6x9 has the sum 15 and gets no padding, 8x8 has 16 and
                        // gets 13 samples. The height gives one to three slices, and each case has
                        // a seed of its own.
                        expectSame(w, h, format, pattern, (w + h) % 3 == 0 ? 0 : 13, space, full,
                                   1 + (h % 3), ++seed);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST(YuvToArgb, FlatPicturesMatchSwscale) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    for (const AVPixelFormat format : Formats) {
        for (const int space : Spaces) {
            for (const bool full : {false, true}) {
                for (const Pattern pattern : {Pattern::Black, Pattern::White}) {
                    // Both sides are odd, and the two slices meet at row 11, between two rows that
                    // share a chroma row in 4:2:0. The seed 7 has no effect, as the flat patterns
                    // draw no random numbers.
                    expectSame(37, 23, format, pattern, 5, space, full, 2, 7);
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// The sizes cameras record, cut into the slices the cores convert.
TEST(YuvToArgb, MovieSizesMatchSwscaleInSlices) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    struct Case {
        int width, height;
        AVPixelFormat format;
        int space;
        bool full;
        int slices;
    };
    // The slice counts don't always divide the height: 1080 rows in 7 slices cut at 154, 308, 462
    // and then 617, so some slices begin on an odd row.
    const Case cases[] = {
        {1920, 1080, AV_PIX_FMT_YUV420P, SWS_CS_ITU709, false, 1},
        {1920, 1080, AV_PIX_FMT_YUV420P, SWS_CS_DEFAULT, true, 7},
        {1280, 720, AV_PIX_FMT_YUV420P, SWS_CS_DEFAULT, false, 3},
        {1921, 1081, AV_PIX_FMT_YUV420P, SWS_CS_ITU709, false, 4},
        {1920, 1080, AV_PIX_FMT_YUV422P, SWS_CS_ITU709, false, 5},
        {1920, 1080, AV_PIX_FMT_YUV444P, SWS_CS_BT2020, true, 2},
        {1920, 1080, AV_PIX_FMT_YUV420P10, SWS_CS_BT2020, false, 3},
        {1921, 1081, AV_PIX_FMT_YUV420P10, SWS_CS_ITU709, true, 2},
        {1920, 1080, AV_PIX_FMT_YUV422P10, SWS_CS_ITU709, false, 1},
        {1920, 1080, AV_PIX_FMT_NV12, SWS_CS_ITU709, false, 6},
        {3840, 2160, AV_PIX_FMT_YUV420P, SWS_CS_BT2020, false, 8},
    };
    std::uint32_t seed = 100;
    for (const Case& c : cases) {
        expectSame(c.width, c.height, c.format, Pattern::Random, 32, c.space, c.full, c.slices,
                   ++seed);
        if (HasFatalFailure()) return;
    }
}

// The widest kernel's bytes for a whole picture against swscale's, in
// every colour space and both ranges.
void expectSwscalesBytesInEverySpace(const Picture& pic) {
    for (const int space : Spaces) {
        for (const bool full : {false, true}) {
            const auto converter = YuvToArgb::make(pic.width, pic.height, pic.format,
                                                   sws_getCoefficients(space), full);
            ASSERT_TRUE(converter);
            const std::vector<std::uint8_t> theirs = bySwscale(pic, space, full);
            // Only the widest kernel runs here, as the pictures given to this function have 16
            // million pixels and go through ten combinations of space and range.
            const std::vector<std::uint8_t> ours =
                byConverter(*converter, pic, YuvKernels::Widest, 4);
            ASSERT_TRUE(ours == theirs) << "space " << space << (full ? " full" : " limited")
                                        << ": " << firstDifference(ours, theirs, pic.width);
        }
    }
}

// Every Y, U, V triple through the colour matrix: in 4:4:4 the chroma is
// taken as it is, so a 4096 x 4096 picture holds them all once.
TEST(YuvToArgb, EveryColourMatchesSwscale) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    // No padding means offset 0 and a stride of 4096 bytes, which lets the loop below index the
    // planes directly by pixel number. The pattern is overwritten in full.
    Picture pic = makePicture(4096, 4096, AV_PIX_FMT_YUV444P, Pattern::Black, 0, 0);
    for (int i = 0; i < 4096 * 4096; ++i) {
        // The 24 bits of the pixel number are split among the planes: i = 0x123456 gives Y 0x56, U
        // 0x34 and V 0x12, so no triple comes twice.
        pic.bytes[0][i] = static_cast<std::uint8_t>(i);
        pic.bytes[1][i] = static_cast<std::uint8_t>(i >> 8);
        pic.bytes[2][i] = static_cast<std::uint8_t>(i >> 16);
    }
    expectSwscalesBytesInEverySpace(pic);
}

// Every 10-bit Y and U with 16 levels of V, and the same with U and V
// swapped: the finer steps meet the matrix's rounding at other places.
TEST(YuvToArgb, Every10BitLumaAndChromaMatchesSwscale) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    for (const bool swapped : {false, true}) {
        Picture pic = makePicture(4096, 4096, AV_PIX_FMT_YUV444P10, Pattern::Black, 0, 0);
        for (int i = 0; i < 4096 * 4096; ++i) {
            const int x = i % 4096, y = i / 4096;
            // Bits 0 to 9 of i are the luma, bits 10 to 19 one chroma and bits 20 to 23 the level
            // of the other. The factor 68 spreads the 16 levels from 0 to 15 * 68 = 1020, inside
            // the 10-bit limit of 1023.
            const int chroma = (i >> 10) & 1023, level = (i >> 20) * 68;
            pic.set(0, x, y, i & 1023);
            pic.set(1, x, y, swapped ? level : chroma);
            pic.set(2, x, y, swapped ? chroma : level);
        }
        expectSwscalesBytesInEverySpace(pic);
        if (HasFatalFailure()) return;
    }
}

// A raw stream may hold any 16 bits in a deeper sample; swscale's vector
// filters take words above the depth as they come (as signed, saturating),
// so a picture with one is refused, whichever slice reads it.
TEST(YuvToArgb, SamplesAboveTheirDepthAreRefused) {
    if (!fastPathHere()) GTEST_SKIP() << "this libswscale is not the one the fast path follows";
    struct Case {
        int plane;
        bool last;  // the plane's last sample, else its first
    };
    const Case cases[] = {{0, false}, {0, true}, {1, true}, {2, false}, {2, true}};
    for (const AVPixelFormat format :
         {AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV422P12, AV_PIX_FMT_YUV444P10, AV_PIX_FMT_YUV420P12}) {
        for (const Case& c : cases) {
            // One slice, a few, and one for each of the 23 rows, so that the bad sample is also
            // met by a slice that covers a single row.
            for (const int slices : {1, 3, 23}) {
                Picture pic = makePicture(37, 23, format, Pattern::White, 5, 1);
                const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
                // The size of the chosen plane, rounded up as in makePicture: in 4:2:0 chroma is
                // 19 x 12 for this 37 x 23 picture. It is needed to place the bad sample in the
                // last real column and row and not in the padding.
                const int w = c.plane ? -(-37 >> d->log2_chroma_w) : 37;
                const int h = c.plane ? -(-23 >> d->log2_chroma_h) : 23;
                const auto converter =
                    YuvToArgb::make(37, 23, format, sws_getCoefficients(SWS_CS_DEFAULT), false);
                ASSERT_TRUE(converter);
                YuvPlanes planes;
                for (int p = 0; p < 3; ++p) {
                    planes.data[p] = pic.plane(p);
                    planes.stride[p] = pic.stride[p];
                }
                std::vector<std::uint8_t> out(37 * 4 * 23);
                // Counts the slices for which convertRows returns false. It reads the planes
                // through pointers into pic, so a second call sees the sample changed in between.
                const auto refusals = [&] {
                    int n = 0;
                    for (int s = 0; s < slices; ++s) {
                        n += !converter->convertRows(planes, out.data(), 37 * 4, 23 * s / slices,
                                                     23 * (s + 1) / slices);
                    }
                    return n;
                };
                // The largest sample of the depth is taken.
                EXPECT_EQ(refusals(), 0);
                // The smallest value that is too large, 1024 for 10 bits, next to the 1023 that
                // was just accepted.
                pic.set(c.plane, c.last ? w - 1 : 0, c.last ? h - 1 : 0, 1 << pic.depth);
                // At least one and not exactly one, since a chroma row can be read for output rows
                // of more than one slice.
                EXPECT_GE(refusals(), 1) << av_get_pix_fmt_name(format) << " plane " << c.plane
                                         << (c.last ? " last" : " first") << " slices " << slices;
            }
        }
    }
}

// Such a picture read from a movie is swscale's, byte for byte.
TEST(YuvToArgb, AMovieFrameAboveItsDepthIsSwscales) {
    // There is no skip here: whether the fast path refuses the picture or isn't available at all,
    // the frame must equal swscale's.
    const Picture pic = makePicture(48, 20, AV_PIX_FMT_YUV420P10, Pattern::Random, 0, 9);
    Picture wild = pic;
    std::mt19937 random(3);
    for (auto& plane : wild.bytes) {
        // The odd bytes are the high halves of little-endian samples, so this leaves the low byte
        // alone and lets the value reach 65535, where 10 bits end at 1023.
        for (std::size_t i = 1; i < plane.size(); i += 2) {
            plane[i] = static_cast<std::uint8_t>(random());
        }
    }
    test::ScratchDir dir;
    const std::string file = dir.file("wild.y4m");
    {
        // The block closes the stream, and so flushes the file, before the source opens it.
        std::ofstream out(file, std::ios::binary);
        out << "YUV4MPEG2 W48 H20 F24:1 Ip A1:1 C420p10 XYSCSS=420P10\nFRAME\n";
        for (int p = 0; p < 3; ++p) {
            // Without padding the stride is exactly the width in bytes, so a plane can be written
            // in one piece: 96 x 20 bytes of luma, then 48 x 10 for each chroma plane.
            out.write(reinterpret_cast<const char*>(wild.plane(p)),
                      static_cast<std::streamsize>(wild.stride[p]) * (p ? 10 : 20));
        }
    }
    const auto source = openSource({describeInput(file), 1u << 20}, [](const std::string&) {});
    refhost::Image layer;
    ASSERT_TRUE(source->read(0, layer));
    // The header names no colour space or range, so the comparison depends on the source taking
    // swscale's default space and limited range for such a file.
    const std::vector<std::uint8_t> theirs = bySwscale(wild, SWS_CS_DEFAULT, false);
    std::vector<std::uint8_t> ours;
    // Copied row by row, so that the comparison doesn't depend on how far apart the image keeps
    // its rows.
    for (int y = 0; y < layer.height(); ++y) {
        ours.insert(ours.end(), layer.row(y), layer.row(y) + 4 * layer.width());
    }
    // Must come before the comparison message, because firstDifference indexes theirs by positions
    // in ours.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << firstDifference(ours, theirs, 48);
}

TEST(YuvToArgb, OtherFormatsAreLeftToSwscale) {
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    // Near misses of the accepted formats: paired 4:2:2, big-endian samples, other depths, samples
    // kept in the high bits, an alpha plane, other subsamplings, and pictures that aren't
    // three-channel YUV. No skip is needed, as null is also the answer where the fast path is
    // missing.
    for (const AVPixelFormat format :
         {AV_PIX_FMT_NV16, AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_YUV420P9, AV_PIX_FMT_YUV420P14,
          AV_PIX_FMT_YUV420P16, AV_PIX_FMT_P010, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV440P,
          AV_PIX_FMT_YUV411P, AV_PIX_FMT_GRAY8, AV_PIX_FMT_RGB24}) {
        EXPECT_FALSE(YuvToArgb::make(64, 64, format, coefficients, false))
            << av_get_pix_fmt_name(format);
    }
    // An accepted format with an empty size is refused too.
    EXPECT_FALSE(YuvToArgb::make(0, 64, AV_PIX_FMT_YUV420P, coefficients, false));
}

}  // namespace
}  // namespace pipeline::media
