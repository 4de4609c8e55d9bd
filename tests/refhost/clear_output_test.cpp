// What of an output the host takes to be still clear after its clear: never
// a pixel a tile has reached since, whatever the tile's box or the band's
// count of them, and nothing once forgotten.
#include "clear_output.h"

#include <gtest/gtest.h>

#include "transform_bands.h"

namespace refhost::detail {
namespace {

TEST(ClearOutput, OnlyWhatNoTileReachedIsClear) {
    struct Query {
        Box area;
        std::int32_t y0, y1;
        bool clear;
    };
    struct Case {
        const char* name;
        std::vector<Box> drawn;
        std::vector<Query> queries;
    };
    // An output of 37 rows: its last band has 5.
    constexpr std::int32_t Height = 37;
    const Case cases[] = {
        {"nothing drawn", {}, {{{0, 0, 10, 37}, 0, 37, true}, {{0, 32, 10, 37}, 32, 48, true}}},
        {"beside and below a tile",
         {{10, 3, 20, 9}},
         {{{0, 0, 10, 16}, 0, 16, true},
          {{10, 9, 20, 16}, 0, 16, true},
          {{19, 8, 30, 9}, 0, 16, false},
          {{19, 8, 30, 9}, 9, 16, true}}},
        {"a tile past the bottom and the sides",
         {{-5, 30, 500, 90}},
         {{{0, 35, 2, 37}, 32, 48, false}, {{0, 0, 2, 30}, 16, 32, true}}},
        {"a tile above the top", {{0, -40, 9, -20}}, {{{0, 0, 9, 16}, 0, 16, true}}},
        {"rows past the output are not known", {}, {{{0, 30, 9, 50}, 32, 64, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearOutput out;
        EXPECT_FALSE(out.clearWithin({0, 0, 1, 1}, 0, 1));
        out.cleared(Height);
        for (const Box& b : c.drawn) out.drawn(b);
        for (const Query& q : c.queries) {
            EXPECT_EQ(out.clearWithin(q.area, q.y0, q.y1), q.clear)
                << q.area.x0 << "," << q.area.y0 << " " << q.y0;
        }
        out.forget();
        EXPECT_FALSE(out.clearWithin({0, 0, 1, 1}, 0, 1));
    }
}

// However many tiles reach a band, none of their pixels is taken as clear.
TEST(ClearOutput, ABandOfManyTilesIsNotClearAnywhere) {
    ClearOutput out;
    out.cleared(2 * HookInterval);
    for (std::int32_t x = 0; x < 200; ++x) out.drawn({2 * x, 1, 2 * x + 1, 2});
    for (std::int32_t x = 0; x < 200; ++x) {
        EXPECT_FALSE(out.clearWithin({2 * x, 0, 2 * x + 1, 4}, 0, HookInterval)) << x;
    }
    EXPECT_TRUE(out.clearWithin({0, HookInterval, 9, 20}, HookInterval, 2 * HookInterval));
    // A new clear starts it over, for an output of another height too.
    out.cleared(HookInterval + 3);
    EXPECT_TRUE(out.clearWithin({0, 0, 400, HookInterval + 3}, 0, 2 * HookInterval));
}

}  // namespace
}  // namespace refhost::detail
