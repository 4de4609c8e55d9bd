// Images: the memory of large ones that went is kept for the next of their
// size, and every new image still starts transparent black.
#include "refhost/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace refhost {
namespace {

bool allZero(const Image& image) {
    for (std::int32_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* row = image.row(y);
        for (std::int32_t i = 0; i < 4 * image.width(); ++i) {
            if (row[i] != 0) return false;
        }
    }
    return true;
}

TEST(Image, ANewImageIsClearOnMemoryAnotherHeld) {
    struct Case {
        std::int32_t width, height;
        RowOrder order;
    };
    // Small ones from the allocator, large ones (4K, and 8 MiB) from kept memory.
    for (const Case& c : {Case{64, 32, RowOrder::TopDown}, Case{3840, 2160, RowOrder::TopDown},
                          Case{2048, 1024, RowOrder::BottomUp}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto dirty = [&] {
            Image image(c.width, c.height, c.order);
            EXPECT_TRUE(allZero(image));
            for (std::int32_t y = 0; y < c.height; ++y) {
                std::memset(image.row(y), 0xA5, 4 * static_cast<std::size_t>(c.width));
            }
            return image;
        };
        // Given back by the destructor, and by a move onto an image.
        for (int round = 0; round < 3; ++round) {
            Image a = dirty();
            a = dirty();
        }
    }
}

}  // namespace
}  // namespace refhost
