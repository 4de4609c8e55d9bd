// Times one kind of frame rendered in-process by the reference host and the
// module, for the side-by-side comparison that bench/compare-peers runs.
//
//   bench_frame CASE [--threads N] [--runs R] [--reuse] [--memory] [--layer FILE]
//
// Prints one line of JSON: the median and fastest time of R renders in
// milliseconds, or with --memory the peak memory of the layer and one render
// (MiB) and the sizes it is held against. With --reuse each render draws
// into the output of the one before, as a sequence or a movie is rendered,
// instead of into memory mapped and faulted in anew. --layer reads the
// layer from FILE, its rows of RGBA bytes top first, so that a peer in
// another language can be fed the same bytes; else it is opaque noise.
// Either line says the most threads that worked at once, so that a result
// shows its limit held.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "noise_image.h"
#include "refhost/refhost.h"
#include "thread_census.h"

namespace {

using namespace refhost;

Image noise(std::int32_t w, std::int32_t h) { return bench::noiseImage(w, h); }

struct Case {
    const char* name;
    std::int32_t layerWidth, layerHeight;
    double tileWidth, tileHeight;  // percent of the layer
    double outputPercent;
    Point2 centre, centreAtNext;  // the tile centre at frames 0 and 1
    bool mirror;
    double shutter;
};

// A 1920 x 1080 layer into a 3840 x 2160 output with 25 % tiles; the
// fractional tiles are 481.344 x 270.648 pixels with tile (0, 0) at
// (1679.628, 945.376). Blurred cases move the centre by (40, 20) a frame
// under a 180-degree shutter: 17 matrices a tile.
const Case Cases[] = {
    {"integer-periodic", 1920, 1080, 25, 25, 200, {960, 540}, {960, 540}, false, 0},
    {"integer-mirror", 1920, 1080, 25, 25, 200, {960, 540}, {960, 540}, true, 0},
    {"fractional-periodic",
     1920,
     1080,
     25.07,
     25.06,
     200,
     {960.3, 540.7},
     {960.3, 540.7},
     false,
     0},
    {"fractional-mirror", 1920, 1080, 25.07, 25.06, 200, {960.3, 540.7}, {960.3, 540.7}, true, 0},
    {"integer-periodic-blur", 1920, 1080, 25, 25, 200, {960, 540}, {1000, 560}, false, 180},
    {"integer-mirror-blur", 1920, 1080, 25, 25, 200, {960, 540}, {1000, 560}, true, 180},
    {"fractional-periodic-blur",
     1920,
     1080,
     25.07,
     25.06,
     200,
     {960.3, 540.7},
     {1000.3, 560.7},
     false,
     180},
    {"fractional-mirror-blur",
     1920,
     1080,
     25.07,
     25.06,
     200,
     {960.3, 540.7},
     {1000.3, 560.7},
     true,
     180},
    // One-pixel tiles over a 4096 x 4096 output, placed on whole pixels.
    {"pixel-tiles",
     4096,
     4096,
     100.0 / 4096,
     100.0 / 4096,
     100,
     {2048.5, 2048.5},
     {2048.5, 2048.5},
     false,
     0},
};

// A line of /proc/self/status in MiB: VmRSS now, VmHWM the peak of this
// program (unlike getrusage, not of whatever ran in the process before exec).
double statusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
    }
    return 0.0;
}

// The case's layer from a file of RGBA rows, or Error.
Image layerFrom(const std::string& path, std::int32_t width, std::int32_t height) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> rgba(4 * static_cast<std::size_t>(width) * height);
    if (!file.read(rgba.data(), static_cast<std::streamsize>(rgba.size())) || file.get() != EOF) {
        throw Error(path + " does not hold " + std::to_string(width) + " x " +
                    std::to_string(height) + " RGBA pixels");
    }
    Image layer(width, height);
    const auto* p = reinterpret_cast<const std::uint8_t*>(rgba.data());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x, p += 4)
            layer.setPixel(x, y, {p[3], p[0], p[1], p[2]});
    }
    return layer;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_frame CASE [--threads N] [--runs R] [--reuse] [--memory] "
                 "[--layer FILE]\ncases:");
    for (const Case& c : Cases) std::fprintf(stderr, " %s", c.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const Case* chosen = nullptr;
    for (const Case& c : Cases) {
        if (std::strcmp(argv[1], c.name) == 0) chosen = &c;
    }
    if (chosen == nullptr) return usage();
    int threads = 0, runs = 9;
    bool memory = false, reuse = false;
    std::string layerFile;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--reuse") {
            reuse = true;
        } else if (a == "--memory") {
            memory = true;
        } else if (a == "--layer" && i + 1 < argc) {
            layerFile = argv[++i];
        } else {
            return usage();
        }
    }
    const Case& c = *chosen;
    const ParallelLimit limit(threads);
    const bench::ThreadCensus census;
    Host host = Host::open(QUILTRA_MODULE_PATH);
    // The memory a render needs, its layer included.
    const double before = statusMiB("VmRSS:");
    const Image layer = layerFile.empty() ? noise(c.layerWidth, c.layerHeight)
                                          : layerFrom(layerFile, c.layerWidth, c.layerHeight);
    Animation a;
    a.set(1, ControlTrack({Keyframe{0, c.centre}, Keyframe{1, c.centreAtNext}}));
    a.setConstant(2, c.tileWidth);
    a.setConstant(3, c.tileHeight);
    a.setConstant(4, c.outputPercent);
    a.setConstant(5, c.outputPercent);
    a.setConstant(6, c.mirror);
    RenderRequest request{layer, 0, Rational{24, 1}, c.shutter, Quality::High, a};

    if (memory) {
        RenderResult r = host.render(request);
        const double peak = statusMiB("VmHWM:") - before;
        const double mib = 1.0 / 1048576.0;
        const double input = 4.0 * c.layerWidth * c.layerHeight * mib;
        const double output = 4.0 * r.image.width() * r.image.height() * mib;
        const double tile =
            4.0 * (c.layerWidth * c.tileWidth / 100) * (c.layerHeight * c.tileHeight / 100) * mib;
        std::printf(
            "{\"case\": \"%s\", \"peak_mib\": %.2f, \"input_mib\": %.2f, \"output_mib\": %.2f, "
            "\"tile_mib\": %.2f, \"most_threads\": %td}\n",
            c.name, peak, input, output, tile, census.mostAtOnce());
        return 0;
    }
    std::vector<double> ms;
    // Warm: the module's first frame, the pages of the output.
    Image previous = host.render(request).image;
    for (int i = 0; i < runs; ++i) {
        request.reuse = reuse ? &previous : nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        RenderResult r = host.render(request);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        previous = std::move(r.image);
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "{\"case\": \"%s\", \"threads\": %d, \"reuse\": %s, \"median_ms\": %.3f, "
        "\"min_ms\": %.3f, \"most_threads\": %td}\n",
        c.name, threads, reuse ? "true" : "false", ms[ms.size() / 2], ms.front(),
        census.mostAtOnce());
    return 0;
}
