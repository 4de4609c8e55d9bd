// Test support for the tile geometry: a layout maker, a recording per-tile
// operation, and the tile walk written out plainly, step by step, on top of
// tileBounds, to hold the module's walk against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "geometry/tile_layout.h"
#include "geometry/tile_placement.h"
#include "geometry/tile_walk.h"

namespace quiltra::test {

// Lets a test run the module's walk and a plain second walk over the same layout and compare what
// each visits. A spec becomes a TileLayout, RecordingInput carries the recorder through the host
// input to recordTile, and ReferenceWalk reports its tiles through a callback. Both yield tiles in
// call order, so the comparison covers sequence as well as membership.
struct LayoutSpec {
    double originX = 0.0;
    double originY = 0.0;
    double tileWidth = 10.0;
    double tileHeight = 10.0;
    double phase = 0.0;
    bool horizontalPhaseShift = false;
};

// buildTileLayout takes the tile height before the width, so swapping those arguments would go
// unnoticed with square tiles.
inline TileLayout makeLayout(const LayoutSpec& s) {
    TileLayout layout{};
    buildTileLayout(nullptr, nullptr, nullptr, nullptr, nullptr, 100, 100, 0, 0, s.originX,
                    s.originY, s.tileHeight, s.tileWidth, s.horizontalPhaseShift ? 1 : 0, 0,
                    s.phase, &layout);
    return layout;
}

using Tile = std::pair<std::int32_t, std::int32_t>;  // column, row

// Records every tile handed to it; fails with failCode on the tile failAt.
struct Recorder {
    std::vector<Tile> tiles;
    // A separate flag is needed because the default failAt, (0, 0), is itself a real tile.
    bool failing = false;
    Tile failAt{};
    ErrorCode failCode = 0;
};

// A HostInput that carries a Recorder, which the walk passes on untouched.
struct RecordingInput {
    Recorder recorder;
    EffectRecord record{};
    HostInput in{};
    // Both pointers lead to this object's own members, so a copy would still record into the
    // original; hence the deleted copy operations.
    RecordingInput() {
        record.hostContext = &recorder;
        in.effectRef = &record;
    }
    RecordingInput(const RecordingInput&) = delete;
    RecordingInput& operator=(const RecordingInput&) = delete;
};

inline ErrorCode recordTile(const HostInput* in, TileLayout*, const TileLayout*,
                            std::int32_t column, std::int32_t row, ImageWorld*) {
    auto* recorder = static_cast<Recorder*>(in->effectRef->hostContext);
    // Recording comes before the failure check, so the failing tile is the last entry of the list.
    recorder->tiles.emplace_back(column, row);
    if (recorder->failing && recorder->failAt == Tile{column, row}) return recorder->failCode;
    return NoError;
}

inline ImageWorld outputOfSize(std::int32_t width, std::int32_t height) {
    ImageWorld output{};
    output.width = width;
    output.height = height;
    return output;
}

// The walk as its steps are defined, over plain tileBounds.
struct ReferenceWalk {
    // Held by reference, so the layout must outlive the walk.
    const TileLayout& layout;
    const TileLayout* endLayout;
    double w;
    double h;
    std::function<ErrorCode(std::int32_t, std::int32_t)> composite;
    // Called for each tile stepped on, visible or not, before its bounds are tested.
    std::function<void(std::int32_t, std::int32_t)> stepped = [](std::int32_t, std::int32_t) {};

    // The order matters: values index the step tables in walk, and the diagonals must stay last
    // for its comparison with UpLeft.
    enum Walker { Up, Down, Left, Right, UpLeft, UpRight, DownLeft, DownRight };

    // Asked only about invisible tiles: may a later one still be visible? With w = 30 and W = 10,
    // Right passes a tile at left = 30 but stops at 40. Diagonals get one more tile of margin.
    bool goesOn(Walker walker, const TileBounds& b) const {
        const double W = layout.tileWidth;
        const double H = layout.tileHeight;
        const bool acrossRow = std::min(b.bottom, h + H) > std::max(b.top, -H);
        const bool acrossColumn = std::min(b.right, w + W) > std::max(b.left, -W);
        switch (walker) {
            case Right:
                return acrossRow && b.left <= w;
            case Left:
                return acrossRow && b.right >= 0;
            case Up:
                return acrossColumn && b.bottom >= 0;
            case Down:
                return acrossColumn && b.top <= h;
            case UpRight:
                return b.bottom >= -H && b.left <= w + W;
            case UpLeft:
                return b.bottom >= -H && b.right >= -W;
            case DownRight:
                return b.top <= h + H && b.left <= w + W;
            case DownLeft:
                return b.top <= h + H && b.right >= -W;
        }
        return false;
    }

    // Steps before testing, so the starting tile is never drawn here.
    ErrorCode walk(Walker walker, std::int32_t column, std::int32_t row) const {
        static constexpr std::int32_t dc[] = {0, 0, -1, 1, -1, 1, -1, 1};
        static constexpr std::int32_t dr[] = {-1, 1, 0, 0, -1, -1, 1, 1};
        // The first four entries of this table and the next are fillers, read by no straight
        // walker.
        static constexpr Walker vertical[] = {Up, Down, Up, Up, Up, Up, Down, Down};
        static constexpr Walker horizontal[] = {Up, Up, Up, Up, Left, Right, Left, Right};
        const bool diagonal = walker >= UpLeft;
        for (;;) {
            column += dc[walker];
            row += dr[walker];
            if (diagonal) {
                // Recursion goes one level deep, since both tables name straight walkers for
                // diagonals. The diagonal tile itself comes after both branches.
                ErrorCode e = walk(vertical[walker], column, row);
                if (e == 0) e = walk(horizontal[walker], column, row);
                if (e != 0) return e;
            }
            stepped(column, row);
            const TileBounds b = tileBounds(layout, endLayout, column, row);
            if (tileVisible(b, w, h)) {
                const ErrorCode e = composite(column, row);
                if (e != 0) return e;
            } else if (!goesOn(walker, b)) {
                return 0;
            }
        }
    }

    ErrorCode frame() const {
        // The centre tile is composited without a visibility test.
        stepped(0, 0);
        ErrorCode e = composite(0, 0);
        for (Walker walker : {Up, Down, Left, Right, UpLeft, UpRight, DownLeft, DownRight}) {
            if (e != 0) break;
            e = walk(walker, 0, 0);
        }
        return e;
    }
};

}  // namespace quiltra::test
