// A recording host with a built tile layout around a test-owned tile image,
// the three flipped records it refers to and an output image; and the plain
// point mapping of a transform matrix.
#pragma once

#include <cstdint>

#include "geometry/tile_layout.h"
#include "host/host_interface.h"
#include "support/recording_host.h"

namespace quiltra::test {

struct LayoutShape {
    double originX = 0.0;
    double originY = 0.0;
    double tileWidth = 10.0;
    double tileHeight = 10.0;
    bool horizontalPhaseShift = false;
    bool mirrorEdges = false;
    double phase = 0.0;
    std::int32_t layerOriginX = 0;
    std::int32_t layerOriginY = 0;
};

// A shutter-end layout as the shutter-end builder makes it: no images, no output.
inline TileLayout endLayoutOf(const LayoutShape& s) {
    TileLayout layout{};
    buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, 64, 64, s.layerOriginX,
                    s.layerOriginY, s.originX, s.originY, s.tileHeight, s.tileWidth,
                    s.horizontalPhaseShift ? 1 : 0, s.mirrorEdges ? 1 : 0, s.phase, &layout);
    return layout;
}

struct TileFixture {
    explicit TileFixture(const LayoutShape& shape = {}, std::int32_t outputWidth = 64,
                         std::int32_t outputHeight = 64)
        : tileImage(host.makeImage(static_cast<std::int32_t>(shape.tileWidth),
                                   static_cast<std::int32_t>(shape.tileHeight))),
          output(host.output(outputWidth, outputHeight)) {
        buildTileLayout(tileImage, &flippedLeftRight, &flippedTopBottom, &flippedBoth, output,
                        output->width, output->height, shape.layerOriginX, shape.layerOriginY,
                        shape.originX, shape.originY, shape.tileHeight, shape.tileWidth,
                        shape.horizontalPhaseShift ? 1 : 0, shape.mirrorEdges ? 1 : 0, shape.phase,
                        &layout);
    }
    ~TileFixture() {
        // Flipped copies belong to the render that made them; give them back
        // so that each test's own leak checks see only what it did.
        for (ImageWorld* image : {&flippedLeftRight, &flippedTopBottom, &flippedBoth}) {
            if (image->data != nullptr) {
                host.in()->utilities->disposeImage(host.in()->effectRef, image);
            }
        }
    }
    TileFixture(const TileFixture&) = delete;
    TileFixture& operator=(const TileFixture&) = delete;

    RecordingHost host;
    ImageWorld* tileImage;
    ImageWorld flippedLeftRight{};
    ImageWorld flippedTopBottom{};
    ImageWorld flippedBoth{};
    ImageWorld* output;
    TileLayout layout{};
};

struct Point {
    double x;
    double y;
};

// Column vectors: (x', y', w') = mat * (x, y, 1), then divided by w'.
inline Point apply(const Matrix3& m, double x, double y) {
    const double px = m.mat[0][0] * x + m.mat[0][1] * y + m.mat[0][2];
    const double py = m.mat[1][0] * x + m.mat[1][1] * y + m.mat[1][2];
    const double w = m.mat[2][0] * x + m.mat[2][1] * y + m.mat[2][2];
    return {px / w, py / w};
}

}  // namespace quiltra::test
