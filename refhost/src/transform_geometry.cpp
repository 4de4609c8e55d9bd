/*
 * Inverts 3x3 matrices by cofactors and compares two entry by entry within a tolerance, for
 * transformImage to place and merge its drawings.
 */
#include "transform_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace refhost::detail {
namespace {

constexpr double SameMatrixTolerance = 1e-9;

}  // namespace

// out must not be m itself: entries of m are still read after the first of out are written. On
// false, out may already be partly overwritten.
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
    // A determinant that passes can still be small enough for these products to overflow.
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
            // The tolerance is absolute up to 1 and relative above it: 1000 and 1000.0000005
            // match, 0 and 0.0000005 do not.
            if (std::abs(x - y) > SameMatrixTolerance * std::max({1.0, std::abs(x), std::abs(y)})) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace refhost::detail
