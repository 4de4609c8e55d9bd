// What a transform's matrices say about the drawing: where it lands, whether
// it is axis-aligned, and which matrices draw the same.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace refhost::detail {

struct Box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

Box intersect(const Box& a, const Box& b);

// False for a matrix that cannot be inverted or whose inverse is not finite.
bool invert(const Matrix3& m, Matrix3& out);

// Matrices this close draw the same: the module's motion blur sends 17
// equal matrices for a tile that does not move.
bool sameMatrix(const Matrix3& a, const Matrix3& b);

// A scale-and-translate matrix: source (u, v) lands on (sx u + tx, sy v + ty).
struct AxisMap {
    double sx, tx, sy, ty;
};

// True, with the map, for a matrix that only scales (by positive factors)
// and translates.
bool asAxisAligned(const Matrix3& f, AxisMap& map);

// The whole-pixel box the mapped source rectangle touches, or false when a
// corner maps to or behind the eye of a projective matrix.
bool mappedBox(const Matrix3& f, std::int32_t w, std::int32_t h, Box& box);

}  // namespace refhost::detail
