// Whole-pixel copies onto clear pixels written past the caches (for outputs
// larger than they are) give the words of the plain copy, at every start
// and length around the 16-byte stores, and write nothing else.
#include "row_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace refhost {
namespace {

TEST(RowKernels, CopiesOntoClearWrittenPastTheCachesAreThePlainCopy) {
    std::mt19937 random(5);
    constexpr std::int32_t Margin = 8;
    for (std::int32_t n = 0; n <= 70; ++n) {
        // Starts on each word of a 16-byte line.
        for (const std::size_t startByte : {0u, 4u, 8u, 12u}) {
            SCOPED_TRACE(std::to_string(n) + " pixels from byte " + std::to_string(startByte));
            std::vector<Pixel> source(static_cast<std::size_t>(n));
            for (Pixel& p : source) {
                // Transparent as often as not: those become transparent black.
                const auto a = static_cast<std::uint8_t>(random() % 2 == 0 ? 0 : random());
                p = Pixel{a, static_cast<std::uint8_t>(random()),
                          static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
            }
            const std::size_t bytes = 4 * static_cast<std::size_t>(n + 2 * Margin) + 64;
            std::vector<std::uint8_t> plain(bytes, 0xA5), streamed(bytes, 0xA5);
            auto at = [&](std::vector<std::uint8_t>& memory) {
                const auto base = reinterpret_cast<std::uintptr_t>(memory.data());
                const std::size_t aligned = (16 - base % 16) % 16;
                return reinterpret_cast<Pixel*>(memory.data() + aligned + startByte + 4 * Margin);
            };
            detail::alphaAddOntoClear(source.data(), at(plain), n);
            detail::alphaAddOntoClearStreamed(source.data(), at(streamed), n);
            detail::streamedStoresDone();
            EXPECT_EQ(streamed, plain);
        }
    }
}

}  // namespace
}  // namespace refhost
