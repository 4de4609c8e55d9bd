#include "transform_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace refhost::detail {
namespace {

constexpr double SameMatrixTolerance = 1e-9;

}  // namespace

Box intersect(const Box& a, const Box& b) {
    return Box{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
               std::min(a.y1, b.y1)};
}

bool invert(const Matrix3& m, Matrix3& out) {
    const auto& a = m.mat;
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
    const double k = 1.0 / det;
    auto& o = out.mat;
    o[0][0] = c00 * k;
    o[1][0] = c01 * k;
    o[2][0] = c02 * k;
    o[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
    o[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
    o[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
    o[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
    o[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
    o[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
    for (const auto& row : o) {
        for (double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

bool sameMatrix(const Matrix3& a, const Matrix3& b) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double x = a.mat[r][c], y = b.mat[r][c];
            if (std::abs(x - y) > SameMatrixTolerance * std::max({1.0, std::abs(x), std::abs(y)})) {
                return false;
            }
        }
    }
    return true;
}

bool asAxisAligned(const Matrix3& f, AxisMap& map) {
    const auto& m = f.mat;
    if (m[0][1] != 0.0 || m[1][0] != 0.0 || m[2][0] != 0.0 || m[2][1] != 0.0 || m[2][2] == 0.0) {
        return false;
    }
    map = AxisMap{m[0][0] / m[2][2], m[0][2] / m[2][2], m[1][1] / m[2][2], m[1][2] / m[2][2]};
    return map.sx > 0.0 && map.sy > 0.0;
}

bool mappedBox(const Matrix3& f, std::int32_t w, std::int32_t h, Box& box) {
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
    constexpr double Limit = 1e9;
    if (!(x0 > -Limit && y0 > -Limit && x1 < Limit && y1 < Limit)) return false;
    box = Box{static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
              static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
    return true;
}

}  // namespace refhost::detail
