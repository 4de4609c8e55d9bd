// The built module, opened once per test program, and the indices of its
// controls.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "refhost/host.h"

namespace refhost::test {

inline constexpr const char* ModulePath = QUILTRA_MODULE_PATH;

// Control indices in the module's declaration order.
inline constexpr std::int32_t TileCenter = 1;
inline constexpr std::int32_t TileWidth = 2;
inline constexpr std::int32_t TileHeight = 3;
inline constexpr std::int32_t OutputWidth = 4;
inline constexpr std::int32_t OutputHeight = 5;
inline constexpr std::int32_t MirrorEdges = 6;
inline constexpr std::int32_t Phase = 7;
inline constexpr std::int32_t HorizontalPhaseShift = 8;

class ModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { host_ = std::make_unique<Host>(Host::open(ModulePath)); }
    static void TearDownTestSuite() {
        // Global tear-down must leave no handle or string table behind.
        EXPECT_NO_THROW(host_->close());
        host_.reset();
    }
    static const Host& host() { return *host_; }

    static RenderResult render(const Image& layer, const Animation& animation, double shutter = 0.0,
                               std::int64_t frame = 0, RowOrder order = RowOrder::TopDown,
                               Quality quality = Quality::High, ProgressClient* client = nullptr) {
        return host_->render(RenderRequest{layer, frame, Rational{24, 1}, shutter, quality,
                                           animation, client, order});
    }

  private:
    static inline std::unique_ptr<Host> host_;
};

}  // namespace refhost::test
