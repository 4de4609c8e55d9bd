/*
 * Sets up swscale contexts between ARGB and a movie's pixel format, and runs them on caller memory
 * that has no room past its last pixel. Towards ARGB, the picture is made in a padded frame and
 * its rows are copied out. From ARGB, swscale reads the caller's rows directly, except the few
 * nearest the end of the memory, which come from a roomier copy. Both runners work in terms of a
 * signed stride, so bottom-up pictures pass through without being flipped first.
 */
#include "exact_scalers.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pipeline::media {

Scaler yuvToArgbScaler(int width, int height, AVPixelFormat format, int space, bool fullRange,
                       int threads) {
    Scaler scaler(sws_alloc_context());
    SwsContext* s = scaler.get();
    if (!s) return nullptr;
    // The context is filled in by options because sws_getContext has no argument for the thread
    // count. They must all be set before sws_init_context, which fixes the conversion from them.
    av_opt_set_int(s, "srcw", width, 0);
    av_opt_set_int(s, "srch", height, 0);
    av_opt_set_int(s, "src_format", format, 0);
    av_opt_set_int(s, "dstw", width, 0);
    av_opt_set_int(s, "dsth", height, 0);
    av_opt_set_int(s, "dst_format", AV_PIX_FMT_ARGB, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
    av_opt_set_int(s, "threads", threads, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) return nullptr;
    // The 1 after the second table asks for full-range output. Brightness 0 and 1 << 16 for
    // contrast and saturation are neutral, the latter two being 16.16 fixed point for 1.0.
    sws_setColorspaceDetails(s, sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return scaler;
}

Scaler argbToYuvScaler(int width, int height, AVPixelFormat format, int space, bool fullRange) {
    Scaler scaler(sws_getContext(width, height, AV_PIX_FMT_ARGB, width, height, format,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                                 nullptr, nullptr));
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // A matrix and range mean something only when the target is not RGB, so an RGB target keeps
    // the context's defaults. The source and target arguments are the reverse of those in
    // yuvToArgbScaler.
    if (scaler && descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(space), fullRange ? 1 : 0, 0, 1 << 16,
                                 1 << 16);
    }
    return scaler;
}

int scaleToArgb(SwsContext* scaler, const AVFrame& frame, AVFrame& padded, std::uint8_t* dst,
                std::ptrdiff_t dstStride) {
    // The buffer is made anew only when the size changes. The format is not compared, so `padded`
    // must be a frame that only this function fills.
    if (!padded.buf[0] || padded.width != frame.width || padded.height != frame.height) {
        av_frame_unref(&padded);
        padded.format = AV_PIX_FMT_ARGB;
        padded.width = frame.width;
        padded.height = frame.height;
        if (const int made = av_frame_get_buffer(&padded, 0); made < 0) return made;
    }
    const int done = sws_scale_frame(scaler, &padded, &frame);
    if (done < 0) return done;
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
    // Only the pixels of each row are copied: bytes between rows at `dst` stay untouched, and a
    // negative dstStride writes upwards from `dst`.
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(dst + y * dstStride, padded.data[0] + std::ptrdiff_t{y} * padded.linesize[0],
                    rowBytes);
    }
    return done;
}

int scaleFromArgb(SwsContext* scaler, const std::uint8_t* src, std::ptrdiff_t srcStride,
                  AVFrame& picture, std::vector<std::uint8_t>& tail) {
    // Its reads past a row's end reach this far: the rows that end so near
    // the end of the memory are read from a copy with that room past it.
    constexpr std::ptrdiff_t ReadPast = 64;
    const int height = picture.height;
    const std::ptrdiff_t rowBytes = std::ptrdiff_t{picture.width} * 4;
    const std::ptrdiff_t step = std::max(std::abs(srcStride), rowBytes);
    // Rounded up to the rows that begin within ReadPast bytes of the end. At width 4 and stride 16
    // that is (64 + 15) / 16 = 4 rows; at width 1920 and stride 7680 it is 1. A picture with fewer
    // rows is copied whole.
    const int copied =
        static_cast<int>(std::min<std::ptrdiff_t>(height, (ReadPast + step - 1) / step));
    // Rows [first, first + copied): the last ones, or the first ones bottom up.
    const int first = srcStride < 0 ? 0 : height - copied;
    // For those 4 rows of 16 bytes this is 3 * 16 + 16 + 64 = 128 bytes. The zero fill gives reads
    // past the last row defined bytes.
    tail.assign(static_cast<std::size_t>((copied - 1) * step + rowBytes + ReadPast), 0);
    // With a negative stride, row 0 lies highest in memory, so the copy starts at its last slot
    // and walks down. Keeping the stride's sign lets one `strides` array serve all the slices.
    std::uint8_t* const copy = tail.data() + (srcStride < 0 ? (copied - 1) * step : 0);
    for (int y = 0; y < copied; ++y) {
        std::memcpy(copy + y * srcStride, src + (first + y) * srcStride,
                    static_cast<std::size_t>(rowBytes));
    }
    const int strides[4] = {static_cast<int>(srcStride), 0, 0, 0};
    int made = 0;
    // Slices in order, top to bottom.
    const auto slice = [&](const std::uint8_t* rows, int from, int count) {
        // Empty slices are skipped, and after a failure the remaining ones are too, so the first
        // negative code is what gets returned.
        if (count <= 0 || made < 0) return;
        const std::uint8_t* const sources[4] = {rows, nullptr, nullptr, nullptr};
        const int done =
            sws_scale(scaler, sources, strides, from, count, picture.data, picture.linesize);
        made = done < 0 ? done : made + done;
    };
    // With 100 rows and 4 copied, the slices are 96, 4 and 0 rows top down, and 0, 4 and 96 bottom
    // up.
    slice(src, 0, first);
    slice(copy, first, copied);
    slice(src + (first + copied) * srcStride, first + copied, height - first - copied);
    return made;
}

}  // namespace pipeline::media
