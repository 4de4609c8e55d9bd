// The premultiplied planes a recorded drawing reads: each source's plane
// must live until its tiles are drawn, however much memory the drawing's
// scratch keeps in planes from the drawings before.
#include <gtest/gtest.h>

#include <vector>

#include "frame_drawing.h"
#include "refhost/services.h"
#include "test_images.h"
#include "transform_scratch.h"

namespace refhost {
namespace {

constexpr CompositeMode AlphaAdd{TransferAlphaAdd, 0, 255, 0, 32768};

Matrix3 scaleTranslate(double sx, double sy, double tx, double ty) {
    return Matrix3{{{sx, 0, tx}, {0, sy, ty}, {0, 0, 1}}};
}

// Each drawing's tiles recorded together and drawn, against the same
// transforms drawn one by one as asked.
TEST(FrameDrawingPlanes, ASourcesPlaneLivesUntilItsTilesAreDrawn) {
    // The first drawing leaves a plane just inside the scratch's budget
    // (20 bytes a pixel and 5 a row); the second reads two small sources,
    // whose planes with it pass the budget by less than one of theirs.
    const std::size_t budget = KeptPlaneBytes;
    const Image large = test::noiseImage(4096, 3245, 3);
    ASSERT_LE(20u * 4096 * 3245 + 5 * 3245 + 20 * 256 * 256, budget);
    ASSERT_GT(20u * 4096 * 3245 + 5 * 3245 + 2 * (20 * 256 * 256) + 5 * 256, budget);
    const Image small[] = {test::noiseImage(256, 256, 4), test::noiseImage(256, 256, 5)};

    struct Tile {
        const Image* source;
        Matrix3 matrix;
    };
    const std::vector<std::vector<Tile>> drawings = {
        {{&large, scaleTranslate(0.015, 0.015, 1.5, 0.5)}},
        {{&small[0], scaleTranslate(0.25, 0.25, 0.5, 0.5)},
         {&small[1], scaleTranslate(0.25, 0.25, 64.5, 0.25)}},
    };

    Image recorded(128, 64), asked(128, 64);
    ImageWorld recordedWorld = recorded.world(), askedWorld = asked.world();
    detail::FrameDrawing drawing(recordedWorld);
    const TransformOptions options;
    for (const auto& tiles : drawings) {
        for (const Tile& t : tiles) {
            const ImageWorld source = t.source->readOnlyWorld();
            ASSERT_TRUE(drawing.hasRoomFor(source));
            drawing.record(source, std::span(&t.matrix, 1), AlphaAdd, nullptr, options, nullptr);
            ASSERT_EQ(transformImage(source, std::span(&t.matrix, 1), AlphaAdd, nullptr, askedWorld,
                                     options),
                      NoError);
        }
        ASSERT_EQ(drawing.draw(nullptr, nullptr), NoError);
    }
    EXPECT_EQ(test::compare(recorded, asked).pixels, 0);
}

}  // namespace
}  // namespace refhost
