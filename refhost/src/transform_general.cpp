/*
 * Draws a source image through an inverted matrix by walking output pixels and asking where each
 * came from. addRow maps a pixel's centre back to the source, finds how much of the pixel the
 * image covers, by edge distance or by supersample, and adds the colour from sample, weighted by
 * that coverage, to a float accumulator. No member changes after construction.
 */
#include "transform_general.h"

#include <algorithm>
#include <cmath>

namespace refhost::detail {

GeneralRenderer::GeneralRenderer(const ImageWorld& src, const Matrix3& inverse, Box box,
                                 Kernel kernel)
    : box_(box), src_(src), inv_(inverse), nearest_(kernel == Kernel::Nearest) {
    const auto& m = inv_.mat;
    // With this bottom row the divisor in map is 1 everywhere, so one gradient per axis holds for
    // the whole drawing.
    affine_ = m[2][0] == 0.0 && m[2][1] == 0.0 && m[2][2] == 1.0;
    // Output-pixel distance per source unit across each pair of edges.
    gradU_ = std::hypot(m[0][0], m[0][1]);
    gradV_ = std::hypot(m[1][0], m[1][1]);
}

void GeneralRenderer::addRow(std::int32_t y, std::int32_t c0, std::int32_t c1, float* acc,
                             std::int32_t accX0) const {
    const double w = src_.width, h = src_.height;
    constexpr double HalfDiagonal = 0.7072;
    for (std::int32_t x = c0; x < c1; ++x) {
        double u, v;
        map(x + 0.5, y + 0.5, u, v);
        double cover;
        if (affine_) {
            // Dividing by the gradient turns a source distance into output pixels: enlarged twice,
            // gradU_ is 0.5, so u = 0.25 lies half a pixel inside the edge. No point of a pixel is
            // farther than about 0.7071 from its centre, so beyond that the pixel is wholly in or
            // out and needs no samples.
            const double d = std::min(std::min(u, w - u) / gradU_, std::min(v, h - v) / gradV_);
            if (d <= -HalfDiagonal) continue;
            cover = d >= HalfDiagonal ? 1.0 : supersample(x, y);
        } else {
            cover = supersample(x, y);
        }
        if (cover <= 0.0) continue;
        const Premul p = sample(u, v);
        float* o = acc + 4 * static_cast<std::ptrdiff_t>(x - accX0);
        const auto c = static_cast<float>(cover);
        o[0] += c * p.a;
        o[1] += c * p.r;
        o[2] += c * p.g;
        o[3] += c * p.b;
    }
}

void GeneralRenderer::map(double x, double y, double& u, double& v) const {
    const auto& m = inv_.mat;
    const double q = m[2][0] * x + m[2][1] * y + m[2][2];
    u = (m[0][0] * x + m[0][1] * y + m[0][2]) / q;
    v = (m[1][0] * x + m[1][1] * y + m[1][2]) / q;
}

double GeneralRenderer::supersample(std::int32_t x, std::int32_t y) const {
    constexpr int N = 8;
    int inside = 0;
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < N; ++i) {
            double u, v;
            map(x + (i + 0.5) / N, y + (j + 0.5) / N, u, v);
            inside += (u >= 0.0 && u < src_.width && v >= 0.0 && v < src_.height) ? 1 : 0;
        }
    }
    return inside / double(N * N);
}

Premul GeneralRenderer::at(std::int32_t i, std::int32_t j) const {
    // Reads past the border repeat the edge pixel, which leaves the fade at the edge to coverage
    // alone.
    i = std::clamp(i, 0, src_.width - 1);
    j = std::clamp(j, 0, src_.height - 1);
    return premultiply(*pixelAt(src_, i, j));
}

Premul GeneralRenderer::sample(double u, double v) const {
    if (nearest_) {
        return at(static_cast<std::int32_t>(std::floor(u)),
                  static_cast<std::int32_t>(std::floor(v)));
    }
    // Pixel centres lie at half units: u = 3.0 gives uu = 2.5, so columns 2 and 3 mix equally.
    const double uu = u - 0.5, vv = v - 0.5;
    const double i0 = std::floor(uu), j0 = std::floor(vv);
    const auto fx = static_cast<float>(uu - i0), fy = static_cast<float>(vv - j0);
    const auto i = static_cast<std::int32_t>(i0), j = static_cast<std::int32_t>(j0);
    const Premul p00 = at(i, j), p10 = at(i + 1, j), p01 = at(i, j + 1), p11 = at(i + 1, j + 1);
    auto mix = [&](float a, float b, float c, float d) {
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    };
    return Premul{mix(p00.a, p10.a, p01.a, p11.a), mix(p00.r, p10.r, p01.r, p11.r),
                  mix(p00.g, p10.g, p01.g, p11.g), mix(p00.b, p10.b, p01.b, p11.b)};
}

}  // namespace refhost::detail
