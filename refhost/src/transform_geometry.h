// What a transform's matrices say about the drawing: where it lands, whether
// it is axis-aligned, and which matrices draw the same. The small ones are
// inline: they run for every tile drawn.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "host/host_interface.h"

namespace refhost::detail {

struct Box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

inline Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
               std::min(a.y1, b.y1)};
}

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
inline bool asAxisAligned(const Matrix3& f, AxisMap& map) {
    const auto& m = f.mat;
    if (m[0][1] != 0.0 || m[1][0] != 0.0 || m[2][0] != 0.0 || m[2][1] != 0.0 || m[2][2] == 0.0) {
        return false;
    }
    if (m[2][2] == 1.0) {  // what the module sends: a division by 1 changes nothing
        map = AxisMap{m[0][0], m[0][2], m[1][1], m[1][2]};
    } else {
        map = AxisMap{m[0][0] / m[2][2], m[0][2] / m[2][2], m[1][1] / m[2][2], m[1][2] / m[2][2]};
    }
    return map.sx > 0.0 && map.sy > 0.0;
}

// The whole-pixel box the mapped source rectangle touches, or false when a
// corner maps to or behind the eye of a projective matrix.
inline bool mappedBox(const Matrix3& f, std::int32_t w, std::int32_t h, Box& box) {
    constexpr double Limit = 1e9;
    const auto& a = f.mat;
    if (a[0][1] == 0.0 && a[1][0] == 0.0 && a[2][0] == 0.0 && a[2][1] == 0.0 && a[2][2] == 1.0 &&
        std::isfinite(a[0][0]) && std::isfinite(a[0][2]) && std::isfinite(a[1][1]) &&
        std::isfinite(a[1][2])) {
        // Scale and translate, as every tile: the corners below without
        // their divisions by 1, the same numbers.
        const double xa = a[0][2], xb = a[0][0] * w + a[0][2];
        const double ya = a[1][2], yb = a[1][1] * h + a[1][2];
        const double x0 = std::min(xa, xb), x1 = std::max(xa, xb);
        const double y0 = std::min(ya, yb), y1 = std::max(ya, yb);
        if (!(x0 > -Limit && y0 > -Limit && x1 < Limit && y1 < Limit)) return false;
        box = Box{
            static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
            static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
        return true;
    }
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    const std::array<std::array<double, 2>, 4> corners{
        {{0, 0}, {double(w), 0}, {0, double(h)}, {double(w), double(h)}}};
    for (const auto& c : corners) {
        const auto& m = f.mat;
        const double q = m[2][0] * c[0] + m[2][1] * c[1] + m[2][2];
        if (!(q > 0.0)) return false;
        const double x = (m[0][0] * c[0] + m[0][1] * c[1] + m[0][2]) / q;
        const double y = (m[1][0] * c[0] + m[1][1] * c[1] + m[1][2]) / q;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    if (!(x0 > -Limit && y0 > -Limit && x1 < Limit && y1 < Limit)) return false;
    box = Box{static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
              static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
    return true;
}

}  // namespace refhost::detail
