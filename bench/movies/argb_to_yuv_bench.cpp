// CPU time of turning one rendered 1080p frame to the encoder's YUV on one
// thread: swscale's accurate call, as the movie sink made it, against our
// converter's wide kernels and its plain loops. Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
// so that the kinds alternate on a shared machine.
extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "argb_to_yuv.h"
#include "exact_scalers.h"

namespace {

using pipeline::media::ArgbToYuv;
using pipeline::media::argbToYuvScaler;
using pipeline::media::Scaler;
using pipeline::media::YuvKernels;

constexpr int Width = 1920, Height = 1080;

AVPixelFormat formatOf(std::int64_t index) {
    constexpr AVPixelFormat Formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P,
                                         AV_PIX_FMT_YUV444P};
    return Formats[index];
}

struct Frame {
    std::vector<std::uint8_t> argb;
    std::vector<std::uint8_t> planes[3];
    std::uint8_t* data[3] = {};
    int stride[3] = {};

    explicit Frame(AVPixelFormat format) : argb(static_cast<std::size_t>(Width) * Height * 4) {
        // Smooth content with noise, as a rendered camera frame's.
        std::mt19937 random(1);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                std::uint8_t* p = argb.data() + (static_cast<std::size_t>(y) * Width + x) * 4;
                p[0] = 255;
                for (int c = 1; c < 4; ++c) {
                    p[c] = static_cast<std::uint8_t>((x + 2 * y + 40 * c) / 8 + random() % 16);
                }
            }
        }
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? -(-Width >> d->log2_chroma_w) : Width;
            const int h = p ? -(-Height >> d->log2_chroma_h) : Height;
            stride[p] = (w + 63) & ~63;
            planes[p].resize(static_cast<std::size_t>(stride[p]) * h);
            data[p] = planes[p].data();
        }
    }
};

void bySwscale(benchmark::State& state) {
    const AVPixelFormat format = formatOf(state.range(0));
    Frame frame(format);
    const Scaler scaler = argbToYuvScaler(Width, Height, format, SWS_CS_ITU709);
    const std::uint8_t* const src[4] = {frame.argb.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {Width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(scaler.get(), src, srcStride, 0, Height, frame.data, frame.stride);
        benchmark::ClobberMemory();
    }
}

void byOurs(benchmark::State& state) {
    const AVPixelFormat format = formatOf(state.range(0));
    Frame frame(format);
    const auto converter =
        ArgbToYuv::make(Width, Height, format, sws_getCoefficients(SWS_CS_ITU709));
    if (!converter) {
        state.SkipWithError("the fast path stands aside for this libswscale");
        return;
    }
    const auto kernels = static_cast<YuvKernels>(state.range(1));
    for (auto _ : state) {
        converter->convert(frame.argb.data(), Width * 4, frame.data, frame.stride, kernels);
        benchmark::ClobberMemory();
    }
}

// Formats: yuv420p, yuv422p, yuv444p; kernels: wide, plain.
BENCHMARK(bySwscale)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(byOurs)
    ->ArgsProduct({{0, 1, 2},
                   {static_cast<int>(YuvKernels::Widest), static_cast<int>(YuvKernels::Scalar)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
