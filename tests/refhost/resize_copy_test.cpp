// copyImage between sizes, held bit for bit to the resampling written out
// pixel by pixel: the weights of the filter plan, each source row's
// horizontal sum in the order of its taps, then the vertical sum, from 0.
#include "resize_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "composite.h"
#include "filter_plan.h"
#include "refhost/error.h"
#include "refhost/services.h"
#include "test_images.h"

namespace refhost {
namespace {

using detail::buildFilterPlan;
using detail::FilterPlan;
using detail::Kernel;

// The four lanes (a * w, r * a * w, ...) of source row j at output x.
void horizontal(const ImageWorld& s, const ImageRect& sr, const FilterPlan& px, std::int32_t j,
                std::int32_t x, float out[4]) {
    // The taps of output x lie in one run of weights starting at weightOffset[x]. first[x] counts
    // from the left of the source rectangle, so sr.left is added where the pixel is read.
    const float* w = px.weights.data() + px.weightOffset[x];
    float sum[4] = {0, 0, 0, 0};
    for (std::int32_t k = 0; k < px.count[x]; ++k) {
        const Pixel p = *pixelAt(s, sr.left + px.first[x] + k, sr.top + j);
        // Alpha times weight is formed first and the colour multiplied onto it. The other
        // grouping, (c * a) * w, may round differently in float, and the test allows no pixel to
        // differ.
        const float aw = static_cast<float>(p.a) * w[k];
        const float c[4] = {1.0f, static_cast<float>(p.r), static_cast<float>(p.g),
                            static_cast<float>(p.b)};
        for (int l = 0; l < 4; ++l) sum[l] += c[l] * aw;
    }
    for (int l = 0; l < 4; ++l) out[l] = sum[l];
}

// Starts from a clone of the old destination, so pixels outside dr keep their values and a copy
// that writes beyond its rectangle shows up as a difference.
Image defined(const ImageWorld& s, const ImageRect& sr, const Image& before, const ImageRect& dr) {
    Image d = before.clone();
    const std::int32_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int32_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    // The scale is output over source, 480 / 1920 = 0.25 for the quarter tile. Both plans count
    // from the corners of the rectangles, so the offsets of sr and dr come in when pixels are read
    // and set.
    const FilterPlan px = buildFilterPlan(0, dw, double(dw) / sw, 0.0, sw, Kernel::Smooth, false);
    const FilterPlan py = buildFilterPlan(0, dh, double(dh) / sh, 0.0, sh, Kernel::Smooth, false);
    for (std::int32_t y = 0; y < dh; ++y) {
        const float* wy = py.weights.data() + py.weightOffset[y];
        for (std::int32_t x = 0; x < dw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::int32_t k = 0; k < py.count[y]; ++k) {
                float h[4];
                horizontal(s, sr, px, py.first[y] + k, x, h);
                for (int l = 0; l < 4; ++l) acc[l] += wy[k] * h[l];
            }
            // acc[0], the weighted alpha, serves twice: unrounded among the sums, and rounded to a
            // byte as the alpha to store.
            d.setPixel(
                dr.left + x, dr.top + y,
                detail::unpremultiply(acc[0], acc[1], acc[2], acc[3], detail::roundByte(acc[0])));
        }
    }
    return d;
}

// The destination starts as noise of another seed, so a pixel left unwritten is very likely to
// differ from the definition.
TEST(ResizeCopy, EverySizeGivesTheBitsOfThePixelByPixelResampling) {
    struct Case {
        const char* name;
        std::int32_t sw, sh, dw, dh;
        std::uint8_t minAlpha;  // 0: some pixels transparent
        RowOrder from, to;
        ImageRect sr, dr;  // all zero: whole images
    };
    const RowOrder T = RowOrder::TopDown, B = RowOrder::BottomUp;
    const Case cases[] = {
        {"1080p layer to its quarter tile", 1920, 1080, 480, 270, 1, T, T, {}, {}},
        {"fractional tile", 1920, 1080, 481, 271, 0, T, T, {}, {}},
        {"enlarged to 4K", 1920, 1080, 3840, 2160, 1, T, T, {}, {}},
        {"enlarged, odd sizes", 37, 23, 201, 113, 0, B, T, {}, {}},
        {"reduced one way, enlarged the other", 301, 17, 40, 90, 0, T, B, {}, {}},
        {"odd reduction", 7, 5, 3, 2, 0, T, T, {}, {}},
        {"to one pixel", 9, 11, 1, 1, 0, T, T, {}, {}},
        {"from one pixel", 1, 1, 5, 3, 1, T, T, {}, {}},
        {"one row", 5, 1, 2, 1, 0, B, B, {}, {}},
        {"rectangles", 64, 48, 50, 40, 0, T, B, {3, 5, 60, 41}, {7, 2, 31, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image src = test::noiseImage(c.sw, c.sh, 7, c.minAlpha, c.from);
        const Image before = test::noiseImage(c.dw, c.dh, 9, 1, c.to);
        Image dst = before.clone(c.to);
        // A right edge of 0 marks a case without rectangles. The last case has them: 57 x 36
        // source pixels go to 24 x 37, reduced across and slightly enlarged down.
        const bool whole = c.sr.right == 0;
        const ImageRect sr = whole ? ImageRect{0, 0, c.sw, c.sh} : c.sr;
        const ImageRect dr = whole ? ImageRect{0, 0, c.dw, c.dh} : c.dr;
        const ImageWorld s = src.readOnlyWorld();
        ImageWorld d = dst.world();
        ASSERT_EQ(copyImage(s, d, &sr, &dr), NoError);
        EXPECT_EQ(test::compare(defined(s, sr, before, dr), dst).pixels, 0);
    }
}

// The last step alone, at the sums that no noise image reaches: alpha at
// and about the threshold below which colour is dropped, colours beyond
// their alpha, and every remainder of the wide steps.
TEST(ResizeCopy, RowsOfSumsUnpremultiplyAsEachPixelDoes) {
    // Lanes are alpha, then red, green and blue times alpha. 65025 / 255 is exactly 255, 127.5 /
    // 255 is a tie at 0.5, and 70000 / 254.6 is about 275, which no byte holds.
    const float sums[][4] = {
        {0.0f, 0.0f, 0.0f, 0.0f},        {1e-7f, 1e-7f, 2e-7f, 0.0f},
        {1e-6f, 1e-6f, 1e-6f, 1e-6f},    {2e-6f, 1e-6f, 2e-6f, 3e-6f},
        {0.5f, 0.25f, 60.0f, 0.0f},      {255.0f, 65025.0f, 1.0f, 127.5f},
        {254.6f, 70000.0f, -1.0f, 3e4f}, {300.0f, 1e5f, 0.4f, 255.0f},
    };
    constexpr std::int32_t Kinds = sizeof sums / sizeof sums[0];
    // With 8 kinds, n runs from 0 to 19, so the kinds also fall at different places within a wide
    // step.
    for (std::int32_t n = 0; n <= 2 * Kinds + 3; ++n) {
        SCOPED_TRACE(n);
        std::vector<float> row;
        for (std::int32_t i = 0; i < n; ++i)
            row.insert(row.end(), sums[i % Kinds], sums[i % Kinds] + 4);
        // One pixel more than is asked for, with four different values: if the row function writes
        // past n, the check after the loop sees it.
        std::vector<Pixel> got(static_cast<std::size_t>(n) + 1, Pixel{1, 2, 3, 4});
        detail::unpremultiplyRow(got.data(), row.data(), n);
        for (std::int32_t i = 0; i < n; ++i) {
            const float* q = row.data() + 4 * i;
            const Pixel want =
                detail::unpremultiply(q[0], q[1], q[2], q[3], detail::roundByte(q[0]));
            const Pixel& p = got[static_cast<std::size_t>(i)];
            EXPECT_TRUE(p.a == want.a && p.r == want.r && p.g == want.g && p.b == want.b)
                << "pixel " << i;
        }
        const Pixel& past = got.back();
        EXPECT_TRUE(past.a == 1 && past.r == 2 && past.g == 3 && past.b == 4);
    }
}

}  // namespace
}  // namespace refhost
