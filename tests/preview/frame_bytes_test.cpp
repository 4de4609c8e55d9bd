// A frame sent in pieces is the frame sent whole, wherever the pieces break.
#include "frame_bytes.h"

#include <gtest/gtest.h>

#include "frame_budget.h"

namespace preview {
namespace {

TEST(FrameBytes, PiecesAtAnyOffsetMakeTheWholeFrame) {
    refhost::Image image(5, 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() * 4; ++x) {
            // The largest value is 2 * 40 + 19 = 99, so nothing wraps, and every byte differs,
            // which makes a misplaced one show up.
            image.row(y)[x] = static_cast<std::uint8_t>(y * 40 + x);
        }
    }
    const std::string whole = rgbaBytes(image);
    ASSERT_EQ(whole.size(), 5u * 3 * 4);
    // ARGB in memory, RGBA on the way.
    EXPECT_EQ(whole.substr(0, 4), std::string({1, 2, 3, 0}));
    // Sizes 3, 7 and 19 break inside a pixel, 60 is the whole frame at once. With 7 the last piece
    // is only 4 bytes long.
    for (const std::size_t piece : {1, 3, 4, 7, 19, 60}) {
        SCOPED_TRACE(piece);
        std::string joined;
        for (std::size_t offset = 0; offset < whole.size(); offset += piece) {
            std::string part(std::min(piece, whole.size() - offset), '\0');
            rgbaBytes(image, offset, part);
            joined += part;
        }
        EXPECT_EQ(joined, whole);
    }
}

TEST(FrameBudget, SharesAreRefusedBeyondTheTotalAndReturnedWhenDropped) {
    FrameBudget budget(100);
    std::optional<FrameBudget::Share> first = budget.take(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.take(41));
    {
        std::optional<FrameBudget::Share> second = budget.take(40);
        ASSERT_TRUE(second);
        EXPECT_EQ(budget.used(), 100u);
        EXPECT_FALSE(budget.take(1));
        // Moved, a share is returned once.
        FrameBudget::Share moved = std::move(*second);
    }
    // Only 40 came back. Had the moved-from share returned its part as well, 20 would be left.
    EXPECT_EQ(budget.used(), 60u);
    first.reset();
    EXPECT_EQ(budget.used(), 0u);
    // Succeeds only if the refused requests above took nothing from the total.
    EXPECT_TRUE(budget.take(100));
}

}  // namespace
}  // namespace preview
