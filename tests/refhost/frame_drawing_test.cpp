// The host records a render's drawing of its output and draws it later, on
// every core at once: against a module that does what cannot wait, and
// against the real module, whose pixels must be those of each call drawn as
// it was asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/error.h"
#include "refhost/host.h"
#include "test_images.h"

namespace refhost {
namespace {

constexpr const char* FaultyModulePath = FAULTY_MODULE_PATH;

// The faulty module's layer widths for its drawings (faulty_module.cpp).
constexpr std::int32_t DisposesAndReads = 7;
constexpr std::int32_t HookStops = 8;
constexpr std::int32_t RefusedTile = 9;
constexpr ErrorCode HookStopCode = 78;

RenderResult renderFaulty(Host& host, std::int32_t fault) {
    const Image layer(fault, 2);
    const Animation none;
    return host.render(RenderRequest{layer, 0, Rational{24, 1}, 0.0, Quality::High, none});
}

// A source disposed of, the output copied and the output written by the
// module itself: each sees or leaves the pixels of the calls before it.
TEST(FrameDrawing, WhatCannotWaitIsDrawnFirst) {
    Host host = Host::open(FaultyModulePath);
    const Image out = renderFaulty(host, DisposesAndReads).image;
    const Pixel red{255, 200, 10, 20}, marker{255, 1, 2, 3}, clear{};
    for (std::int32_t y = 0; y < 2; ++y) {
        for (std::int32_t x = 0; x < 7; ++x) {
            SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
            const bool tile = x <= 1 || (x >= 3 && x <= 4);
            const Pixel want = tile ? red : (x == 6 && y == 1 ? marker : clear);
            EXPECT_EQ(out.pixel(x, y), want);
        }
    }
    EXPECT_NO_THROW(host.close());
}

// A code found while drawing comes back from the call the module is in, as
// the code of the hook installed at the tile's call; a call refused is
// refused at once, by its own code.
TEST(FrameDrawing, ErrorsComeBackAsTheCodesOfTheirCalls) {
    struct Case {
        std::int32_t fault;
        ErrorCode code;
    };
    const Case cases[] = {{HookStops, HookStopCode}, {RefusedTile, HostErrorUnknownTransferMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Host host = Host::open(FaultyModulePath);
        try {
            renderFaulty(host, c.fault);
            ADD_FAILURE() << "the render succeeded";
        } catch (const Cancelled& e) {
            ADD_FAILURE() << "reported as a cancellation: " << e.what();
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(describeErrorCode(c.code)), std::string::npos) << message;
            EXPECT_EQ(message.find("leaked"), std::string::npos) << message;
        }
        EXPECT_NO_THROW(host.close());
    }
}

}  // namespace
}  // namespace refhost
