// Whole renders through the reference host and the module: a layer of 1 to
// 64 pixels a side, every control at its default, a constant or keyframes
// over the whole double range, any shutter angle, rate, frame, quality and
// row order. Outputs are kept within 256 x 256 pixels and a render stops
// after a fixed number of tiles, so that no input times out or exhausts
// memory. A render either fails with the host's error or gives an image,
// and rendering the same frame again gives the same bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <refhost/refhost.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr int MaxOutputSide = 256;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_render: %s\n", what);
    std::abort();
}

const refhost::Host& host() {
    static const refhost::Host loaded = refhost::Host::open(QUILTRA_FUZZ_MODULE);
    return loaded;
}

// Stops a render after a number of tiles: each tile asks once.
class TileBudget : public refhost::ProgressClient {
  public:
    explicit TileBudget(int tiles) : left_(tiles) {}
    void progress(std::int32_t, std::int32_t) override { --left_; }
    bool shouldAbort() override { return --left_ < 0; }

  private:
    int left_;
};

// Any double, with the values that are not numbers among them.
double anyDouble(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            return std::numeric_limits<double>::infinity();
        case 1:
            return -std::numeric_limits<double>::infinity();
        case 2:
            return std::numeric_limits<double>::quiet_NaN();
        case 3:
            return in.ConsumeFloatingPoint<double>();  // the whole finite range
        default:
            return in.ConsumeFloatingPointInRange(-1000.0, 1000.0);  // where the tiles are
    }
}

refhost::ControlValue anyValue(FuzzedDataProvider& in, refhost::ControlKind kind) {
    switch (kind) {
        case refhost::ControlKind::Point:
            return refhost::Point2{anyDouble(in), anyDouble(in)};
        case refhost::ControlKind::Checkbox:
            return in.ConsumeBool();
        case refhost::ControlKind::Slider:
        case refhost::ControlKind::Angle:
            break;
    }
    return anyDouble(in);
}

std::optional<refhost::RenderResult> render(const refhost::RenderRequest& base, int tiles) {
    TileBudget budget(tiles);
    refhost::RenderRequest request = base;
    request.client = &budget;
    try {
        return host().render(request);
    } catch (const refhost::Cancelled&) {
        return std::nullopt;
    } catch (const refhost::Error&) {
        return std::nullopt;  // a refusal, reported as one
    }
}

bool sameBytes(const refhost::RenderResult& a, const refhost::RenderResult& b) {
    const refhost::Image& x = a.image;
    const refhost::Image& y = b.image;
    if (x.width() != y.width() || x.height() != y.height() || a.originX != b.originX ||
        a.originY != b.originY) {
        return false;
    }
    for (int row = 0; row < x.height(); ++row) {
        if (std::memcmp(x.row(row), y.row(row), static_cast<std::size_t>(x.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int width = in.ConsumeIntegralInRange(1, 64);
    const int height = in.ConsumeIntegralInRange(1, 64);
    const auto order = in.ConsumeBool() ? refhost::RowOrder::BottomUp : refhost::RowOrder::TopDown;
    const refhost::Rational fps =
        refhost::Rational::make(in.ConsumeIntegralInRange<std::int64_t>(1, 240000),
                                in.ConsumeIntegralInRange<std::int64_t>(1, 1001));
    const std::int64_t frame =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(0, 100)
                         : in.ConsumeIntegralInRange<std::int64_t>(0, refhost::lastFrame(fps));
    const double shutter = in.ConsumeBool() ? 0.0 : in.ConsumeFloatingPointInRange(0.0, 360.0);
    const auto quality = in.ConsumeBool() ? refhost::Quality::Draft : refhost::Quality::High;

    refhost::Animation animation;
    for (const refhost::ControlInfo& control : host().controls()) {
        const int keys = in.ConsumeIntegralInRange(0, 4);  // 0: the default
        if (keys == 1) animation.setConstant(control.index, anyValue(in, control.kind));
        if (keys < 2) continue;
        std::vector<refhost::Keyframe> track;
        double at = in.ConsumeFloatingPointInRange(-1e6, 1e6);
        for (int k = 0; k < keys; ++k) {
            track.push_back(
                {at, anyValue(in, control.kind),
                 in.ConsumeBool() ? refhost::Interpolation::Hold : refhost::Interpolation::Linear});
            at += in.ConsumeBool() ? 1.0 : in.ConsumeFloatingPointInRange(1e-9, 1e6);
        }
        animation.set(control.index, refhost::ControlTrack(std::move(track)));
    }
    (void)host().check(animation);

    // The output's size follows Output Width and Output Height at the frame.
    for (const std::int32_t index : {4, 5}) {
        const double percent =
            std::get<double>(refhost::evaluateControl(host().control(index), animation.track(index),
                                                      static_cast<double>(frame), width, height));
        const double side = (index == 4 ? width : height) * percent / 100.0;
        if (!(side <= MaxOutputSide - 2)) return 0;
    }

    refhost::Image layer(width, height, order);
    const std::vector<std::uint8_t> pixels = in.ConsumeRemainingBytes<std::uint8_t>();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width * 4 + x;
            layer.row(y)[x] =
                pixels.empty() ? static_cast<std::uint8_t>(at * 37) : pixels[at % pixels.size()];
        }
    }

    const refhost::RenderRequest request{
        .layer = layer,
        .frame = frame,
        .fps = fps,
        .shutterAngleDegrees = shutter,
        .quality = quality,
        .animation = animation,
        .client = nullptr,
        .rowOrder = order,
    };
    const int tiles = shutter > 0 ? 96 : 1024;
    const auto first = render(request, tiles);
    if (!first) return 0;
    if (first->image.width() > MaxOutputSide || first->image.height() > MaxOutputSide) {
        broken("an output larger than its size foretold");
    }
    const auto second = render(request, tiles);
    if (!second) broken("a render that worked failed the second time");
    if (!sameBytes(*first, *second)) broken("the same render gave other bytes");
    return 0;
}
