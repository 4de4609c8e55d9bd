// Frames drawn into pixels the caller owns: the same pixels as a new image
// of the host's, whatever the memory held, and nothing outside the frame's
// pixels written. The host's own new outputs, on memory an earlier image
// held, alike.
#include "refhost/caller_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "refhost/error.h"
#include "test_images.h"

namespace refhost {
namespace {

using namespace refhost::test;

// What an earlier frame left: a colour no frame here draws.
constexpr std::uint32_t Junk = 0x5a3c1e7fu;

// Caller memory for a width x height frame: rows of width + pad pixels,
// top-down or bottom-up, every word junk to begin with.
struct CallerMemory {
    CallerMemory(std::int32_t width, std::int32_t height, std::int32_t pad, bool bottomUp)
        : words(static_cast<std::size_t>(width + pad) * height, Junk) {
        const std::int32_t stride = 4 * (width + pad);
        auto* first = reinterpret_cast<std::uint8_t*>(words.data());
        image =
            CallerImage{bottomUp ? first + static_cast<std::size_t>(stride) * (height - 1) : first,
                        width, height, bottomUp ? -stride : stride};
    }
    Pixel pixel(std::int32_t x, std::int32_t y) const {
        Pixel p;
        std::memcpy(&p, image.origin + static_cast<std::ptrdiff_t>(y) * image.rowBytes + 4 * x, 4);
        return p;
    }
    // Words past each row's pixels that are no longer junk.
    std::int64_t padWritten() const {
        const std::size_t stride = words.size() / static_cast<std::size_t>(image.height);
        std::int64_t written = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i % stride >= static_cast<std::size_t>(image.width) && words[i] != Junk) ++written;
        }
        return written;
    }
    std::vector<std::uint32_t> words;
    CallerImage image;
};

std::int64_t differences(const CallerMemory& memory, const Image& expected) {
    std::int64_t differ = 0;
    for (std::int32_t y = 0; y < expected.height(); ++y) {
        for (std::int32_t x = 0; x < expected.width(); ++x) {
            if (!(memory.pixel(x, y) == expected.pixel(x, y))) ++differ;
        }
    }
    return differ;
}

TEST_F(ModuleTest, ACallersPixelsReceiveTheFrameANewImageDoes) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::uint8_t minAlpha;  // below 255: tiles composite onto the clear
        double tileWidth, tileHeight, output, phase, shutter;
        bool mirror, shiftRows;
    };
    // Whole-pixel tiles of an opaque layer cover every pixel with copies;
    // fractional, mirrored, shifted and blurred ones composite.
    const Case cases[] = {
        {"whole-pixel copies", 40, 30, 255, 25, 50, 300, 0, 0, false, true},
        {"whole-pixel, translucent", 37, 23, 1, 50, 50, 200, 0, 0, false, true},
        {"fractional mirrored", 45, 31, 255, 31, 27.5, 170, 120, 0, true, true},
        {"fractional, columns shifted", 33, 17, 40, 33.3, 41, 140, -45, 0, false, false},
        {"blurred", 45, 31, 255, 31, 27.5, 170, 90, 180, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image layer = noiseImage(c.width, c.height, 9, c.minAlpha);
        Animation a;
        a.setConstant(TileWidth, c.tileWidth);
        a.setConstant(TileHeight, c.tileHeight);
        a.setConstant(OutputWidth, c.output);
        a.setConstant(OutputHeight, c.output);
        a.setConstant(MirrorEdges, c.mirror);
        a.setConstant(Phase, c.phase);
        a.setConstant(HorizontalPhaseShift, c.shiftRows);
        a.set(TileCenter, ControlTrack({Keyframe{0, Point2{10, 10}}, Keyframe{4, Point2{30, 12}}}));
        const RenderResult fresh = render(layer, a, c.shutter, 1);
        const std::int32_t w = fresh.image.width(), h = fresh.image.height();
        struct Layout {
            std::int32_t pad;
            bool bottomUp, recorded;
        };
        for (const Layout l : {Layout{0, false, true}, Layout{3, false, true},
                               Layout{1, true, true}, Layout{2, false, false}}) {
            SCOPED_TRACE(::testing::Message() << "pad " << l.pad << " bottom-up " << l.bottomUp
                                              << " recorded " << l.recorded);
            CallerMemory memory(w, h, l.pad, l.bottomUp);
            RenderRequest request{layer, 1, Rational{24, 1}, c.shutter, Quality::High, a};
            request.into = &memory.image;
            request.recordOutput = l.recorded;
            const RenderResult r = host().render(request);
            EXPECT_TRUE(r.image.empty());
            EXPECT_EQ(r.originX, fresh.originX);
            EXPECT_EQ(r.originY, fresh.originY);
            EXPECT_EQ(differences(memory, fresh.image), 0);
            EXPECT_EQ(memory.padWritten(), 0);
        }
    }
}

// An output of 16 MiB or more has its whole-pixel copies written past the
// caches: into a caller's rows off their 16-byte boundaries, and bottom-up,
// they are the pixels each call drawn as it came leaves, and no more.
TEST_F(ModuleTest, ACallersPixelsPastTheCachesReceiveTheFrameDrawnAsAsked) {
    const Image layer = noiseImage(1920, 1080, 11, 1);
    Animation a;
    a.set(TileCenter, ControlTrack({Keyframe{0, Point2{700, 301}}}));
    a.setConstant(TileWidth, 37.5);
    a.setConstant(TileHeight, 50.0);
    a.setConstant(OutputWidth, 200.0);
    a.setConstant(OutputHeight, 200.0);
    RenderRequest request{layer, 0, Rational{24, 1}, 0.0, Quality::High, a};
    request.recordOutput = false;
    const Image asked = host().render(request).image;
    ASSERT_GE(std::size_t{4} * asked.width() * asked.height(), std::size_t{16} << 20);
    request.recordOutput = true;
    struct Layout {
        std::int32_t pad;
        bool bottomUp;
    };
    for (const Layout l : {Layout{0, false}, Layout{3, false}, Layout{1, true}}) {
        SCOPED_TRACE(::testing::Message() << "pad " << l.pad << " bottom-up " << l.bottomUp);
        CallerMemory memory(asked.width(), asked.height(), l.pad, l.bottomUp);
        request.into = &memory.image;
        host().render(request);
        EXPECT_EQ(differences(memory, asked), 0);
        EXPECT_EQ(memory.padWritten(), 0);
    }
}

// An output of 4 MiB or more takes the memory a dropped image of its size
// held, uncleared: the module's clear, drawn band by band, must reach every
// pixel the tiles do not cover whole.
TEST_F(ModuleTest, ANewOutputOnMemoryAnEarlierImageHeldReceivesTheFrameOfAClearOne) {
    struct Case {
        const char* name;
        std::uint8_t minAlpha;
        double tileWidth, tileHeight, shutter;
        bool mirror;
    };
    const Case cases[] = {
        {"whole-pixel copies", 255, 25, 25, 0, false},
        {"whole-pixel, translucent", 1, 25, 50, 0, false},
        {"fractional mirrored, blurred", 255, 31, 27.5, 180, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image layer = noiseImage(640, 360, 5, c.minAlpha);
        Animation a;
        a.setConstant(TileWidth, c.tileWidth);
        a.setConstant(TileHeight, c.tileHeight);
        a.setConstant(OutputWidth, 300.0);
        a.setConstant(OutputHeight, 300.0);
        a.setConstant(MirrorEdges, c.mirror);
        a.set(TileCenter,
              ControlTrack({Keyframe{0, Point2{101, 57}}, Keyframe{4, Point2{140, 70}}}));
        RenderRequest request{layer, 1, Rational{24, 1}, c.shutter, Quality::High, a};
        request.recordOutput = false;  // onto a zeroed image, drawn as asked
        const RenderResult cleared = host().render(request);
        ASSERT_GE(std::size_t{4} * cleared.image.width() * cleared.image.height(),
                  std::size_t{4} << 20);
        {
            Image earlier(cleared.image.width(), cleared.image.height());
            earlier.fill(Pixel{0x7f, 0x1e, 0x3c, 0x5a});
        }
        request.recordOutput = true;
        const RenderResult r = host().render(request);
        EXPECT_EQ(compare(r.image, cleared.image).pixels, 0);
    }
}

TEST_F(ModuleTest, AModuleThatDrawsNothingLeavesACallersPixelsTransparentBlack) {
    Host quiet = Host::open(FAULTY_MODULE_PATH);
    const Image one(1, 3);  // its layer width 1: a render that draws nothing
    const Animation none;
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded);
        CallerMemory memory(1, 3, 1, false);
        RenderRequest request{one, 0, Rational{24, 1}, 0.0, Quality::High, none};
        request.into = &memory.image;
        request.recordOutput = recorded;
        quiet.render(request);
        EXPECT_EQ(differences(memory, Image(1, 3)), 0);
        EXPECT_EQ(memory.padWritten(), 0);
    }
    quiet.close();
}

TEST_F(ModuleTest, ACallersPixelsThatCannotBeDrawnIntoAreRefusedUntouched) {
    const Image layer = noiseImage(20, 10, 4);
    Animation a;
    a.setConstant(OutputWidth, 150.0);  // a 30 x 10 frame
    struct Case {
        const char* name;
        std::int32_t width, height, rowBytes, offset;  // offset: bytes into the memory
        bool noPixels;
        const char* message;
    };
    const Case cases[] = {
        {"narrower", 29, 10, 4 * 32, 0, false, "is 29 x 10 pixels, the frame 30 x 10"},
        {"taller", 30, 11, 4 * 32, 0, false, "is 30 x 11 pixels"},
        {"no pixels", 30, 10, 4 * 32, 0, true, "has no pixels"},
        {"short rows", 30, 10, 4 * 29, 0, false, "rows of 116 bytes for 30 pixels"},
        {"pixels off their words", 30, 10, 4 * 32, 2, false, "off 4-byte boundaries"},
        {"rows off their words", 30, 10, 4 * 32 - 2, 0, false, "off 4-byte boundaries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> words(32 * 12, Junk);
        const std::vector<std::uint32_t> before = words;
        const CallerImage into{
            c.noPixels ? nullptr : reinterpret_cast<std::uint8_t*>(words.data()) + c.offset,
            c.width, c.height, c.rowBytes};
        RenderRequest request{layer, 0, Rational{24, 1}, 0.0, Quality::High, a};
        request.into = &into;
        try {
            host().render(request);
            ADD_FAILURE() << "drawn";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(words, before);
    }
}

}  // namespace
}  // namespace refhost
