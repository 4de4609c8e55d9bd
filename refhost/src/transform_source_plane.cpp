/*
 * Keeps a source image as premultiplied float rows, converting or checking a row when a transform
 * first needs it. begin must come before make, since its new pass number is what makes earlier row
 * checks stale.
 */
#include "transform_source_plane.h"

#include <algorithm>
#include <cstring>

#include "row_kernels.h"

namespace refhost::detail {

void PremulPlane::begin(const ImageWorld& src, std::uint32_t pass, bool kept) {
    kept_ = kept;
    if (!holds(src)) {
        src_ = src;
        rowFloats_ = 4 * static_cast<std::size_t>(src.width);
        const auto h = static_cast<std::size_t>(src.height);
        ensureSize(data_, rowFloats_ * h);
        if (kept) ensureSize(bytes_, rowFloats_ * h);
        made_.assign(h, 0);
        checked_.assign(h, 0);
    }
    pass_ = pass;
}

void PremulPlane::make(std::int32_t j0, std::int32_t j1) {
    // Rows outside the image are dropped: make(-2, 3) makes rows 0 to 2.
    for (std::int32_t j = std::max(j0, 0); j < std::min(j1, src_.height); ++j) {
        const auto k = static_cast<std::size_t>(j);
        if (checked_[k] != pass_) refresh(k);
    }
}

void PremulPlane::refresh(std::size_t j) {
    checked_[j] = pass_;
    float* r = data_.data() + j * rowFloats_;
    const Pixel* s = pixelAt(src_, 0, static_cast<std::int32_t>(j));
    if (!kept_) {
        premultiplyRow(r, s, src_.width);
        return;
    }
    std::uint8_t* kept = bytes_.data() + j * rowFloats_;
    // made_ is tested first because bytes_ may still hold another image's leftovers, which could
    // match by chance beside the wrong floats.
    if (made_[j] == 0 || std::memcmp(kept, s, rowFloats_) != 0) {
        std::memcpy(kept, s, rowFloats_);
        premultiplyRow(r, s, src_.width);
        made_[j] = 1;
    }
}

std::size_t PremulPlane::bytes() const {
    return data_.capacity() * sizeof(float) + bytes_.capacity() + made_.capacity() +
           checked_.capacity() * sizeof(std::uint32_t);
}

}  // namespace refhost::detail
