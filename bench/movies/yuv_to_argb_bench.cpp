// CPU time of turning one decoded frame to ARGB on one thread: swscale's
// accurate full-chroma call, as the movie source made it, against our
// converter's widest kernels, those for 256-bit vectors and the plain loops. Run with
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=9
// so that the kinds alternate on a shared machine.
extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "exact_scalers.h"
#include "yuv_to_argb.h"

namespace {

using pipeline::media::Scaler;
using pipeline::media::YuvKernels;
using pipeline::media::YuvPlanes;
using pipeline::media::YuvToArgb;
using pipeline::media::yuvToArgbScaler;

// Owns the synthetic YUV planes and the ARGB destination of one benchmark run. Both conversion
// paths build their input here from a fixed seed, so for a given format they read identical bytes.
// Strides count bytes, not samples.
struct Frame {
    int width, height;
    AVPixelFormat format;
    std::vector<std::uint8_t> planes[3];
    int stride[3];
    std::vector<std::uint8_t> argb;

    Frame(int w, int h, AVPixelFormat f) : width(w), height(h), format(f) {
        // These shifts fit just the formats that formatOf lists: chroma is halved across in all
        // but 4:4:4, and halved down in the two 4:2:0 ones.
        const int shiftX = f == AV_PIX_FMT_YUV444P ? 0 : 1;
        const int shiftY = f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUV420P10 ? 1 : 0;
        const bool deep = f == AV_PIX_FMT_YUV420P10;
        // Smooth content with noise, as a camera's.
        std::mt19937 random(1);
        for (int p = 0; p < 3; ++p) {
            // Shifting the negated size rounds chroma up, so an odd edge keeps its last sample:
            // 1080 rows give 540, and 1081 would give 541.
            const int pw = p ? -(-w >> shiftX) : w, ph = p ? -(-h >> shiftY) : h;
            // Rows are padded to a multiple of 64 samples, then doubled for two-byte samples: a
            // 1920-wide luma row takes 1920 bytes, or 3840 in 10-bit.
            stride[p] = ((pw + 63) & ~63) * (deep ? 2 : 1);
            planes[p].resize(static_cast<std::size_t>(stride[p]) * ph);
            for (int y = 0; y < ph; ++y) {
                std::uint8_t* row = planes[p].data() + static_cast<std::size_t>(y) * stride[p];
                for (int x = 0; x < pw; ++x) {
                    const int v = (x + 2 * y + 40 * p) / 8 + static_cast<int>(random() % 16);
                    if (deep) {
                        // The ramp outgrows the sample range and wraps alike at both depths: v =
                        // 300 is stored as 44 in 8 bits and as 176, four times that, in 10.
                        const auto sample = static_cast<std::uint16_t>((v * 4) & 1023);
                        std::memcpy(row + 2 * x, &sample, 2);
                    } else {
                        row[x] = static_cast<std::uint8_t>(v);
                    }
                }
            }
        }
        argb.resize(static_cast<std::size_t>(w) * 4 * h);
    }
};

// The index is a benchmark's range argument and is not checked, so the DenseRange bounds below
// must stay within this table.
AVPixelFormat formatOf(int index) {
    constexpr AVPixelFormat Formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                         AV_PIX_FMT_YUV420P10};
    return Formats[index];
}

void bySwscale(benchmark::State& state) {
    Frame frame(1920, 1080, formatOf(static_cast<int>(state.range(0))));
    // Built before the timed loop, so that the scaler's set-up is not counted in the time per
    // frame.
    const Scaler scaler =
        yuvToArgbScaler(frame.width, frame.height, frame.format, SWS_CS_ITU709, false, 1);
    if (!scaler) {
        state.SkipWithError("swscale refused the conversion");
        return;
    }
    SwsContext* s = scaler.get();
    const std::uint8_t* src[4] = {frame.planes[0].data(), frame.planes[1].data(),
                                  frame.planes[2].data(), nullptr};
    // Packed ARGB fills a single plane, so the other destination entries stay null with zero
    // strides.
    std::uint8_t* dst[4] = {frame.argb.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {frame.width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(s, src, frame.stride, 0, frame.height, dst, dstStride);
        benchmark::DoNotOptimize(frame.argb.data());
    }
}

// The format comes from the benchmark's argument and the kernels from the wrapper that calls this,
// with the same BT.709 coefficients as the swscale run.
void byConverter(benchmark::State& state, YuvKernels kernels) {
    Frame frame(1920, 1080, formatOf(static_cast<int>(state.range(0))));
    const auto converter = YuvToArgb::make(frame.width, frame.height, frame.format,
                                           sws_getCoefficients(SWS_CS_ITU709), false);
    // Holds bare pointers into frame's vectors, so frame must outlive the loop and its planes must
    // not be resized.
    YuvPlanes planes;
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = frame.planes[p].data();
        planes.stride[p] = frame.stride[p];
    }
    for (auto _ : state) {
        // The row range spans the whole frame, so one iteration does the same work as one
        // sws_scale call above.
        converter->convertRows(planes, frame.argb.data(), frame.width * 4, 0, frame.height,
                               kernels);
        benchmark::DoNotOptimize(frame.argb.data());
    }
}

void byConverterWidest(benchmark::State& state) { byConverter(state, YuvKernels::Widest); }
void byConverterScalar(benchmark::State& state) { byConverter(state, YuvKernels::Scalar); }
void byConverterAvx2(benchmark::State& state) { byConverter(state, YuvKernels::Avx2); }

// 1080p in 4:2:0, 4:2:2 and 4:4:4, and 10-bit 4:2:0.
BENCHMARK(bySwscale)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(byConverterWidest)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(byConverterAvx2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(byConverterScalar)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
