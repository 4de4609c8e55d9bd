// The renderer of any other matrix (rotation, shear, perspective): inverted
// once and sampled per pixel, with edge coverage supersampled. It has no
// fast twin; both settings of the fast paths draw through it.
#pragma once

#include <cstdint>

#include "composite.h"
#include "filter_plan.h"
#include "refhost/image.h"
#include "transform_geometry.h"

namespace refhost::detail {

class GeneralRenderer {
  public:
    // inverse maps output points to source points.
    GeneralRenderer(const ImageWorld& src, const Matrix3& inverse, Box box, Kernel kernel);

    const Box& box() const { return box_; }

    // Adds columns [c0, c1) of row y into acc, whose element 0 is column accX0.
    void addRow(std::int32_t y, std::int32_t c0, std::int32_t c1, float* acc,
                std::int32_t accX0) const;

  private:
    void map(double x, double y, double& u, double& v) const;
    double supersample(std::int32_t x, std::int32_t y) const;
    Premul at(std::int32_t i, std::int32_t j) const;
    Premul sample(double u, double v) const;

    Box box_;
    ImageWorld src_;
    Matrix3 inv_;
    bool nearest_;
    bool affine_ = true;
    double gradU_ = 1.0, gradV_ = 1.0;
};

}  // namespace refhost::detail
