// The premultiplied source rows, held bit for bit to premultiply written
// out pixel by pixel, over widths that leave every remainder of the wide
// steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "transform_source_plane.h"

namespace refhost {
namespace {

TEST(SourcePlane, WideRowsGiveTheBitsOfPremultiplyAtEveryWidth) {
    std::mt19937 random(11);
    for (const std::int32_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 639, 641}) {
        SCOPED_TRACE(n);
        std::vector<Pixel> row(static_cast<std::size_t>(n));
        for (std::int32_t x = 0; x < n; ++x) {
            // The ends of alpha as often as the values between.
            const std::uint32_t pick = random() % 4;
            const auto a = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : random());
            row[static_cast<std::size_t>(x)] =
                Pixel{a, static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                      static_cast<std::uint8_t>(random())};
        }
        // One float past the row, which must stay untouched.
        std::vector<float> out(4 * static_cast<std::size_t>(n) + 1, -1.0f);
        detail::premultiplyRowWide(out.data(), row.data(), n);
        for (std::int32_t x = 0; x < n; ++x) {
            const Pixel& p = row[static_cast<std::size_t>(x)];
            const float a = p.a;
            const float want[4] = {a, p.r * a, p.g * a, p.b * a};
            EXPECT_EQ(std::memcmp(out.data() + 4 * x, want, sizeof want), 0) << "pixel " << x;
        }
        EXPECT_EQ(out.back(), -1.0f);
    }
}

}  // namespace
}  // namespace refhost
