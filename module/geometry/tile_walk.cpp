// Tile walk. Every walker is a loop over its tiles and a diagonal walker
// calls its two straight walks as plain calls, so a walk of tens of
// thousands of steps (1-pixel tiles, or a centre tile far outside the
// output) uses no more memory than a walk of one.
//
// The layout's geometry and the reduced phase are read once per walker and
// kept in a PreparedBounds; the per-tile operation may change the layout's
// counters and images but not its geometry, so every bound equals what
// tileBounds would give at that step.
#include "geometry/tile_walk.h"

#include <algorithm>
#include <limits>

namespace quiltra {

namespace {

struct WalkContext {
    TileOperation drawTile;
    const HostInput* in;
    TileLayout* layout;
    const TileLayout* endLayout;
    ImageWorld* output;
    double width;  // output size, the only part of the output the walk reads
    double height;
    PreparedBounds prepared;
};

WalkContext makeContext(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                        const TileLayout* endLayout, ImageWorld* output) {
    return WalkContext{drawTile,
                       in,
                       layout,
                       endLayout,
                       output,
                       static_cast<double>(output->width),
                       static_cast<double>(output->height),
                       prepareBounds(*layout, endLayout)};
}

enum class Direction { Up, Down, Left, Right, UpLeft, UpRight, DownLeft, DownRight };

constexpr std::int32_t columnStep(Direction d) {
    switch (d) {
        case Direction::Left:
        case Direction::UpLeft:
        case Direction::DownLeft:
            return -1;
        case Direction::Right:
        case Direction::UpRight:
        case Direction::DownRight:
            return 1;
        default:
            return 0;
    }
}

constexpr std::int32_t rowStep(Direction d) {
    switch (d) {
        case Direction::Up:
        case Direction::UpLeft:
        case Direction::UpRight:
            return -1;
        case Direction::Down:
        case Direction::DownLeft:
        case Direction::DownRight:
            return 1;
        default:
            return 0;
    }
}

// Whether a walker goes on past an invisible tile. Straight walkers: the
// tile's span across the walk still overlaps the output widened by one tile
// (strict), and the tile has not passed the output's far edge. Diagonal
// walkers: no more than one tile beyond the output in either direction.
template <Direction D>
bool continuesPast(const TileBounds& b, const WalkContext& c) {
    const double w = c.width;
    const double h = c.height;
    const double tw = c.prepared.tileWidth;
    const double th = c.prepared.tileHeight;
    if constexpr (D == Direction::Right) {
        return std::min(b.bottom, h + th) > std::max(b.top, -th) && b.left <= w;
    } else if constexpr (D == Direction::Left) {
        return std::min(b.bottom, h + th) > std::max(b.top, -th) && b.right >= 0.0;
    } else if constexpr (D == Direction::Up) {
        return std::min(b.right, w + tw) > std::max(b.left, -tw) && b.bottom >= 0.0;
    } else if constexpr (D == Direction::Down) {
        return std::min(b.right, w + tw) > std::max(b.left, -tw) && b.top <= h;
    } else if constexpr (D == Direction::UpRight) {
        return b.bottom >= -th && b.left <= w + tw;
    } else if constexpr (D == Direction::UpLeft) {
        return b.bottom >= -th && b.right >= -tw;
    } else if constexpr (D == Direction::DownRight) {
        return b.top <= h + th && b.left <= w + tw;
    } else {
        return b.top <= h + th && b.right >= -tw;
    }
}

// Tile sizes of at least one pixel end every walk long before an index could
// overflow; only non-finite geometry could run a walk to the end of the
// index range, and there it stops instead.
template <std::int32_t Step>
bool canStep(std::int32_t index) {
    if constexpr (Step > 0) return index < std::numeric_limits<std::int32_t>::max();
    if constexpr (Step < 0) return index > std::numeric_limits<std::int32_t>::min();
    return true;
}

template <Direction D>
bool step(std::int32_t& column, std::int32_t& row) {
    constexpr std::int32_t dc = columnStep(D);
    constexpr std::int32_t dr = rowStep(D);
    if (!canStep<dc>(column) || !canStep<dr>(row)) return false;
    column += dc;
    row += dr;
    return true;
}

template <Direction D>
ErrorCode straightWalk(const WalkContext& c, std::int32_t column, std::int32_t row) {
    while (step<D>(column, row)) {
        const TileBounds b = preparedTileBounds(c.prepared, column, row);
        if (tileVisible(b, c.width, c.height)) {
            const ErrorCode e = c.drawTile(c.in, c.layout, c.endLayout, column, row, c.output);
            if (e != NoError) return e;
        } else if (!continuesPast<D>(b, c)) {
            return NoError;
        }
    }
    return NoError;
}

// First walks the tile's column, then its row, then the tile itself, so that
// each diagonal tile is drawn after the tiles it launched.
template <Direction D, Direction Vertical, Direction Horizontal>
ErrorCode diagonalWalk(const WalkContext& c, std::int32_t column, std::int32_t row) {
    while (step<D>(column, row)) {
        ErrorCode e = straightWalk<Vertical>(c, column, row);
        if (e == NoError) e = straightWalk<Horizontal>(c, column, row);
        if (e != NoError) return e;
        const TileBounds b = preparedTileBounds(c.prepared, column, row);
        if (tileVisible(b, c.width, c.height)) {
            e = c.drawTile(c.in, c.layout, c.endLayout, column, row, c.output);
            if (e != NoError) return e;
        } else if (!continuesPast<D>(b, c)) {
            return NoError;
        }
    }
    return NoError;
}

}  // namespace

bool tileVisible(const TileBounds& bounds, double width, double height) {
    return std::min(bounds.right, width) > std::max(bounds.left, 0.0) &&
           std::min(bounds.bottom, height) > std::max(bounds.top, 0.0);
}

ErrorCode walkUp(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                 const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                 ImageWorld* output) {
    return straightWalk<Direction::Up>(makeContext(drawTile, in, layout, endLayout, output), column,
                                       row);
}

ErrorCode walkDown(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                   const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                   ImageWorld* output) {
    return straightWalk<Direction::Down>(makeContext(drawTile, in, layout, endLayout, output),
                                         column, row);
}

ErrorCode walkLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                   const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                   ImageWorld* output) {
    return straightWalk<Direction::Left>(makeContext(drawTile, in, layout, endLayout, output),
                                         column, row);
}

ErrorCode walkRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                    const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                    ImageWorld* output) {
    return straightWalk<Direction::Right>(makeContext(drawTile, in, layout, endLayout, output),
                                          column, row);
}

ErrorCode walkUpLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                     const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                     ImageWorld* output) {
    return diagonalWalk<Direction::UpLeft, Direction::Up, Direction::Left>(
        makeContext(drawTile, in, layout, endLayout, output), column, row);
}

ErrorCode walkUpRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                      const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                      ImageWorld* output) {
    return diagonalWalk<Direction::UpRight, Direction::Up, Direction::Right>(
        makeContext(drawTile, in, layout, endLayout, output), column, row);
}

ErrorCode walkDownLeft(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                       const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                       ImageWorld* output) {
    return diagonalWalk<Direction::DownLeft, Direction::Down, Direction::Left>(
        makeContext(drawTile, in, layout, endLayout, output), column, row);
}

ErrorCode walkDownRight(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                        const TileLayout* endLayout, std::int32_t column, std::int32_t row,
                        ImageWorld* output) {
    return diagonalWalk<Direction::DownRight, Direction::Down, Direction::Right>(
        makeContext(drawTile, in, layout, endLayout, output), column, row);
}

ErrorCode drawAllTiles(TileOperation drawTile, const HostInput* in, TileLayout* layout,
                       const TileLayout* endLayout, ImageWorld* output) {
    // The centre tile is drawn untested: it is the walk's anchor.
    ErrorCode e = drawTile(in, layout, endLayout, 0, 0, output);
    if (e != NoError) return e;
    using Walk = ErrorCode (*)(const WalkContext&, std::int32_t, std::int32_t);
    static constexpr Walk walks[] = {
        straightWalk<Direction::Up>,
        straightWalk<Direction::Down>,
        straightWalk<Direction::Left>,
        straightWalk<Direction::Right>,
        diagonalWalk<Direction::UpLeft, Direction::Up, Direction::Left>,
        diagonalWalk<Direction::UpRight, Direction::Up, Direction::Right>,
        diagonalWalk<Direction::DownLeft, Direction::Down, Direction::Left>,
        diagonalWalk<Direction::DownRight, Direction::Down, Direction::Right>,
    };
    const WalkContext c = makeContext(drawTile, in, layout, endLayout, output);
    for (const Walk walk : walks) {
        e = walk(c, 0, 0);
        if (e != NoError) return e;
    }
    return NoError;
}

}  // namespace quiltra
