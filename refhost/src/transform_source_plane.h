// The source of a separable transform in premultiplied floats, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "refhost/image.h"

namespace refhost::detail {

// premultiplyRow, the same bits, with the processor's widest vectors.
void premultiplyRowWide(float* out, const Pixel* s, std::int32_t n);

// Grows v to at least n elements; never shrinks, so memory reused from one
// call to the next is not cleared again.
template <class T>
void ensureSize(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
}

// Shared by every separable renderer of a transform: each source pixel is
// read by all N matrices. Rows are converted when first read, so a tile
// that is mostly clipped away costs little. A command draws its tiles from
// a few images (the tile and its mirrored copies), so a plane is kept per
// image from one transform to the next. The module may rewrite an image
// without telling the host (it flips its copies in place), so a kept row
// serves only while the image's bytes still equal those it was made from,
// checked the first time a transform reads it. Rows are made before the
// renderers read them, so that bands drawn at once only read the plane.
class PremulPlane {
  public:
    bool holds(const ImageWorld& src) const {
        return src.data == src_.data && src.rowBytes == src_.rowBytes && src.width == src_.width &&
               src.height == src_.height;
    }

    // Starts a transform that reads src; pass numbers the transform, from 1
    // up. A plane that no later transform will see keeps no copy of the
    // bytes.
    void begin(const ImageWorld& src, std::uint32_t pass, bool kept);

    // Makes or checks rows [j0, j1) for this transform: each once, whichever
    // thread asks. Different threads may make different rows at once.
    void make(std::int32_t j0, std::int32_t j1);

    // Row y, made for this transform.
    const float* at(std::int32_t y) const {
        return data_.data() + static_cast<std::size_t>(y) * rowFloats_;
    }

    std::size_t bytes() const;

    void release() { *this = PremulPlane{}; }

    std::uint32_t lastPass = 0;

  private:
    void refresh(std::size_t j);

    ImageWorld src_{};
    std::size_t rowFloats_ = 0;  // four a pixel; also the bytes of a source row
    std::uint32_t pass_ = 0;
    bool kept_ = false;
    std::vector<float> data_;
    std::vector<std::uint8_t> bytes_;  // the source bytes each made row came from
    std::vector<std::uint8_t> made_;
    std::vector<std::uint32_t> checked_;  // the pass that last checked each row
};

// Rows [j0, j1) that a drawing reads of one plane.
struct PlaneRows {
    PremulPlane* plane = nullptr;
    std::int32_t j0 = 0, j1 = 0;
};

// Makes or checks the rows of every plane (PremulPlane::make), with parallel
// in one loop over all of them on the shared threads: a frame's tile and its
// mirrored copies are each a few hundred rows, too few to keep every core
// busy one plane after another, and each plane would wait for its slowest
// rows before the next began.
void makePlanes(std::span<const PlaneRows> planes, bool parallel);

}  // namespace refhost::detail
