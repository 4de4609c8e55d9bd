#include "swscale_filter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>

namespace pipeline::media::swscale {

bool matchedLibrary() {
#if defined(__x86_64__)
    constexpr unsigned MatchedMajor = 6, MatchedMinor = 7;
    const unsigned version = swscale_version();
    return AV_VERSION_MAJOR(version) == MatchedMajor && AV_VERSION_MINOR(version) == MatchedMinor;
#else
    return false;
#endif
}

std::int64_t roundedDivide(std::int64_t a, std::int64_t b) {
    return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b;
}

namespace {

// Chroma sited as the library assumes when told nothing, in 1/256 of a
// sample: centred on the samples it covers, input and output alike.
constexpr int ChromaSite = 128;
// How far the bicubic reaches, in samples of the larger side.
constexpr int BicubicReach = 4;
// Taps summing to less than this share of a tap's unit are trimmed off a
// filter's ends.
constexpr double TrimShare = 0.002;

int floorLog2(int v) {
    int r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

// The bicubic weight (B = 0, C = 0.6) at distance d in 2^-30 samples,
// scaled to 2^54.
std::int64_t bicubicWeight(std::int64_t d) {
    constexpr std::int64_t Unit = std::int64_t{1} << 24;
    const auto c = static_cast<std::int64_t>(0.6 * static_cast<double>(Unit));
    if (d >= std::int64_t{1} << 31) return 0;
    const std::int64_t d2 = (d * d) >> 30, d3 = (d2 * d) >> 30;
    if (d < std::int64_t{1} << 30) {
        return (12 * Unit - 6 * c) * d3 + (-18 * Unit + 6 * c) * d2 + 6 * Unit * (1LL << 30);
    }
    return -6 * c * d3 + 30 * c * d2 - 48 * c * d + 24 * c * (1LL << 30);
}

}  // namespace

bool buildFilter(int from, int to, int align, int one, Filter& out) {
    // 16.16 source samples an output sample, rounded as the library rounds it.
    const std::int64_t step = ((std::int64_t{from} << 16) + (to >> 1)) / to;
    // The unit of a tap before normalising: finer for smaller reductions.
    const std::int64_t unit = std::int64_t{1} << (54 - std::min(floorLog2(from / to), 8));
    std::vector<int> position(static_cast<std::size_t>(to));
    std::vector<std::int64_t> raw;
    int taps = 1;
    if (std::abs(step - (1 << 16)) < 10) {
        raw.assign(static_cast<std::size_t>(to), unit);
        for (int i = 0; i < to; ++i) position[i] = i;
    } else {
        taps = step <= 1 << 16 ? 1 + BicubicReach : 1 + (BicubicReach * from + to - 1) / to;
        taps = std::max(std::min(taps, from - 2), 1);
        raw.resize(static_cast<std::size_t>(to) * taps);
        // The output sample's centre in the source, in 1/2^17 samples.
        std::int64_t centre = ((ChromaSite * step) >> 7) - ((ChromaSite * 0x10000LL) >> 7);
        for (int i = 0; i < to; ++i) {
            int first = static_cast<int>((centre - (taps - 2) * (1LL << 16)) / (1 << 17));
            position[i] = first;
            for (int j = 0; j < taps; ++j, ++first) {
                std::int64_t d = std::abs(std::int64_t{first} * (1 << 17) - centre) << 13;
                if (step > 1 << 16) d = d * to / from;
                raw[static_cast<std::size_t>(i) * taps + j] =
                    bicubicWeight(d) / ((std::int64_t{1} << 54) / unit);
            }
            centre += 2 * step;
        }
    }

    // Near-zero taps trimmed: off the left by moving the filter on; the
    // longest remainder on the right sets the length.
    const double trim = TrimShare * static_cast<double>(unit);
    int kept = 0;
    for (int i = to - 1; i >= 0; --i) {
        std::int64_t* f = raw.data() + static_cast<std::size_t>(i) * taps;
        std::int64_t cut = 0;
        for (int j = 0; j < taps; ++j) {
            cut += std::abs(f[0]);
            if (static_cast<double>(cut) > trim) break;
            if (i < to - 1 && position[i] >= position[i + 1]) break;
            std::copy(f + 1, f + taps, f);
            f[taps - 1] = 0;
            ++position[i];
        }
        int length = taps;
        cut = 0;
        for (int j = taps - 1; j > 0; --j) {
            cut += std::abs(f[j]);
            if (static_cast<double>(cut) > trim) break;
            --length;
        }
        kept = std::max(kept, length);
    }
    if (kept == 1 && align == 2) align = 1;
    const int size = (kept + align - 1) & ~(align - 1);
    std::vector<std::int64_t> filter(static_cast<std::size_t>(to) * size);
    for (int i = 0; i < to; ++i) {
        for (int j = 0; j < std::min(size, taps); ++j) {
            filter[static_cast<std::size_t>(i) * size + j] =
                raw[static_cast<std::size_t>(i) * taps + j];
        }
    }

    // Taps that fall outside the source folded onto its edge samples.
    for (int i = 0; i < to; ++i) {
        std::int64_t* f = filter.data() + static_cast<std::size_t>(i) * size;
        int& pos = position[i];
        if (pos < 0) {
            for (int j = 1; j < size; ++j) {
                const int onto = std::max(j + pos, 0);
                f[onto] += f[j];
                f[j] = 0;
            }
            pos = 0;
        }
        if (pos + size > from) {
            const int shift = pos + std::min(size - from, 0);
            std::int64_t beyond = 0;
            for (int j = size - 1; j >= 0; --j) {
                if (pos + j >= from) {
                    beyond += f[j];
                    f[j] = 0;
                }
            }
            for (int j = size - 1; j >= 0; --j) f[j] = j < shift ? 0 : f[j - shift];
            pos -= shift;
            f[from - 1 - pos] += beyond;
        }
        if (pos < 0 || pos >= from) return false;
    }

    // Normalised with the rounding error carried from tap to tap.
    out.taps = size;
    out.position = std::move(position);
    out.coeffs.assign(static_cast<std::size_t>(to) * size, 0);
    for (int i = 0; i < to; ++i) {
        const std::int64_t* f = filter.data() + static_cast<std::size_t>(i) * size;
        std::int64_t sum = 0;
        for (int j = 0; j < size; ++j) sum += f[j];
        sum = (sum + one / 2) / one;
        if (sum == 0) sum = 1;
        std::int64_t carried = 0;
        for (int j = 0; j < size; ++j) {
            const std::int64_t v = f[j] + carried;
            const auto rounded = static_cast<int>(roundedDivide(v, sum));
            out.coeffs[static_cast<std::size_t>(i) * size + j] = static_cast<std::int16_t>(rounded);
            carried = v - std::int64_t{rounded} * sum;
        }
    }
    out.identity = true;
    for (int i = 0; i < to && out.identity; ++i) {
        for (int k = 0; k < size; ++k) {
            const int expected = out.position[i] + k == i ? one : 0;
            if (out.coeffs[static_cast<std::size_t>(i) * size + k] != expected)
                out.identity = false;
        }
    }
    return true;
}

}  // namespace pipeline::media::swscale
