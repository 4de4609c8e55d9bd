// swscale's calls on pictures of ours that end where their last pixel does:
// every access past the end faults, and the bytes are swscale's own.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exact_scalers.h"

namespace pipeline::media {
namespace {

// Memory followed by a page that cannot be touched.
class PageEndBuffer {
  public:
    // Maps whole pages, bars access to the last one and sets the block right up against it, so
    // that the first byte past the end faults. The front has no such guard: a block that does not
    // fill its pages has writable slack before it.
    explicit PageEndBuffer(std::size_t bytes) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 60 bytes take
        // 1 + 1 pages, so length_ is 8192 and data_ is base_ + 4036; a full 4096 bytes also take
        // two, with data_ at base_ itself.
        length_ = ((bytes + page - 1) / page + 1) * page;
        void* mapped =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Leaves both pointers null: the tests assert on data() before they use a buffer, and the
        // destructor then has nothing to unmap.
        if (mapped == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(mapped);
        mprotect(base_ + length_ - page, page, PROT_NONE);
        data_ = base_ + length_ - page - bytes;
    }
    ~PageEndBuffer() {
        if (base_) munmap(base_, length_);
    }
    // The object owns its mapping, and a copy would unmap the same pages a second time.
    PageEndBuffer(const PageEndBuffer&) = delete;
    PageEndBuffer& operator=(const PageEndBuffer&) = delete;
    std::uint8_t* data() const { return data_; }

  private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
};

// Fills the frame's buffers to their full size, row padding included. The same seed gives the same
// bytes, so a frame can be repeatable input, or a destination whose contents before the scaling
// are known to differ from another's.
Frame randomFrame(AVPixelFormat format, int width, int height, std::uint32_t seed) {
    Frame frame = makeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 random(seed);
    for (int p = 0; p < 4 && frame->buf[p]; ++p) {
        for (std::size_t i = 0; i < frame->buf[p]->size; ++i) {
            frame->buf[p]->data[i] = static_cast<std::uint8_t>(random());
        }
    }
    return frame;
}

// The first plane row where two pictures in `format` differ, or "".
std::string firstDifference(const AVFrame& a, const AVFrame& b) {
    const auto format = static_cast<AVPixelFormat>(a.format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
        // Chroma rows round up, which the double negation does with a shift: 3 rows at
        // log2_chroma_h 1 give -(-3 >> 1) = 2, where 3 >> 1 would drop the last one. Planes 0 and
        // 3 have full height.
        const int rows = p == 1 || p == 2 ? -(-a.height >> d->log2_chroma_h) : a.height;
        // The bytes that hold pixels, not the stride: the padding behind them holds random bytes
        // that differ between the two frames.
        const int bytes = av_image_get_linesize(format, a.width, p);
        for (int y = 0; y < rows; ++y) {
            if (std::memcmp(a.data[p] + y * a.linesize[p], b.data[p] + y * b.linesize[p], bytes)) {
                return "plane " + std::to_string(p) + " row " + std::to_string(y);
            }
        }
    }
    return "";
}

struct Size {
    int width, height;
};
// Odd widths and heights leave the last chroma sample with only part of its luma cell, and 33 runs
// one pixel past a multiple of 32.
constexpr Size Sizes[] = {{1, 1}, {2, 2}, {3, 2}, {5, 3}, {33, 7}, {64, 4}};

// Packed RGB (whose converters write a byte past the last pixel), Bayer,
// and formats of the other paths beside them.
TEST(ExactScalers, FramesToArgbTouchNothingPastTheLastPixel) {
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_RGB24,    AV_PIX_FMT_BGR24,       AV_PIX_FMT_RGB565LE, AV_PIX_FMT_RGB555LE,
        AV_PIX_FMT_BGR555LE, AV_PIX_FMT_BAYER_BGGR8, AV_PIX_FMT_BGRA,     AV_PIX_FMT_GBRP,
        AV_PIX_FMT_GRAY8,    AV_PIX_FMT_YUVA444P10,  AV_PIX_FMT_YUV411P,  AV_PIX_FMT_YUV420P};
    std::uint32_t seed = 1;
    for (const AVPixelFormat format : formats) {
        for (const Size size : Sizes) {
            // Bayer mosaics come in whole 2 x 2 cells.
            const bool bayer = av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_BAYER;
            // Of Sizes, this leaves 2 x 2 and 64 x 4 for the Bayer format.
            if (bayer && (size.width % 2 || size.height % 2)) continue;
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " +
                         std::to_string(size.width) + " x " + std::to_string(size.height));
            const Frame in = randomFrame(format, size.width, size.height, ++seed);
            const Scaler theirs =
                yuvToArgbScaler(size.width, size.height, format, SWS_CS_DEFAULT, false, 1);
            ASSERT_TRUE(theirs);
            // Has no buffers yet, so sws_scale_frame allocates them itself, with room and stride
            // of the library's choosing.
            Frame expected = makeFrame();
            ASSERT_GE(sws_scale_frame(theirs.get(), expected.get(), in.get()), 0);

            // A context of its own, made with the same arguments, so that nothing the reference
            // run left behind can reach this one.
            const Scaler ours =
                yuvToArgbScaler(size.width, size.height, format, SWS_CS_DEFAULT, false, 1);
            // No padding between rows: the last pixel of the last row ends at the guard page,
            // while an overrun in an earlier row lands in the row after it and has to be caught by
            // the comparison.
            const int rowBytes = size.width * 4;
            const PageEndBuffer rows(static_cast<std::size_t>(rowBytes) * size.height);
            ASSERT_TRUE(rows.data());
            // Lives outside the loop, so the second pass meets the frame as the first one left it.
            Frame padded = makeFrame();
            // Twice: the padded frame is kept.
            for (int pass = 0; pass < 2; ++pass) {
                ASSERT_GE(scaleToArgb(ours.get(), *in, *padded, rows.data(), rowBytes), 0);
            }
            // Row by row, because the strides may differ: ours is exactly rowBytes, the
            // reference's is whatever its allocation chose.
            for (int y = 0; y < size.height; ++y) {
                ASSERT_EQ(std::memcmp(rows.data() + y * rowBytes,
                                      expected->data[0] + y * expected->linesize[0], rowBytes),
                          0)
                    << "row " << y;
            }
        }
    }
}

// The encoders' formats that the fast path leaves to swscale, and those of
// frames below its smallest size; rows top down and bottom up.
TEST(ExactScalers, ArgbToFramesReadNothingPastTheLastPixel) {
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_YUVA444P10, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV422P10,
        AV_PIX_FMT_YUV444P10,  AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV444P,
        AV_PIX_FMT_BGRA,       AV_PIX_FMT_GBRP,     AV_PIX_FMT_RGB24};
    std::mt19937 random(7);
    for (const AVPixelFormat format : formats) {
        for (const Size size : Sizes) {
            for (const bool bottomUp : {false, true}) {
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " +
                             std::to_string(size.width) + " x " + std::to_string(size.height) +
                             (bottomUp ? " bottom up" : ""));
                const int rowBytes = size.width * 4;
                const std::size_t bytes = static_cast<std::size_t>(rowBytes) * size.height;
                // The reference reads from a copy with 64 spare bytes behind the picture, so that
                // swscale may overrun its source there without a fault.
                std::vector<std::uint8_t> roomy(bytes + 64);
                for (std::size_t i = 0; i < bytes; ++i) {
                    roomy[i] = static_cast<std::uint8_t>(random());
                }
                const PageEndBuffer exact(bytes);
                ASSERT_TRUE(exact.data());
                std::memcpy(exact.data(), roomy.data(), bytes);
                // Row 0 first in memory, or last.
                const std::ptrdiff_t stride = bottomUp ? -rowBytes : rowBytes;
                // Offset of row 0. For 5 x 3 bottom up, rowBytes is 20 and bytes is 60, so row 0
                // starts at 40 and the stride of -20 leads to 20 and then 0.
                const std::size_t first = bottomUp ? bytes - rowBytes : 0;

                const Scaler theirs =
                    argbToYuvScaler(size.width, size.height, format, SWS_CS_ITU709);
                ASSERT_TRUE(theirs);
                // The two destinations start from different seeds, so a pixel byte that neither
                // scaler writes shows up as a difference instead of passing as equal.
                const Frame expected = randomFrame(format, size.width, size.height, 1);
                const std::uint8_t* const sources[4] = {roomy.data() + first, nullptr, nullptr,
                                                        nullptr};
                const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
                ASSERT_EQ(sws_scale(theirs.get(), sources, strides, 0, size.height, expected->data,
                                    expected->linesize),
                          size.height);

                const Scaler ours = argbToYuvScaler(size.width, size.height, format, SWS_CS_ITU709);
                const Frame picture = randomFrame(format, size.width, size.height, 2);
                // Kept across both passes, so the second call gets the vector in the state the
                // first one left it.
                std::vector<std::uint8_t> tail;
                for (int pass = 0; pass < 2; ++pass) {
                    ASSERT_EQ(
                        scaleFromArgb(ours.get(), exact.data() + first, stride, *picture, tail),
                        size.height);
                }
                // Not fatal, unlike the checks above: a mismatch names its plane and row, and the
                // remaining formats and sizes still run.
                EXPECT_EQ(firstDifference(*expected, *picture), "");
            }
        }
    }
}

}  // namespace
}  // namespace pipeline::media
