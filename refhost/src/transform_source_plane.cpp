/*
 * Turns source rows into premultiplied floats, at most once a pass for each row. begin ties a
 * plane to an image and a pass number, make walks the rows asked for, and refresh converts a row
 * or finds that its kept bytes still match the source. makePlanes cuts the rows of several planes
 * into pieces and runs make on them, on the calling thread or over the shared ones. A plane needs
 * begin before make, and make before at is read.
 */
#include "transform_source_plane.h"

#include "row_kernels.h"

// Before the thread library, which includes the intrinsics too.
#if REFHOST_X86_DISPATCH
#include "vector_intrinsics.h"
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>

namespace refhost::detail {
namespace {

#if REFHOST_X86_DISPATCH
// Four pixels a step, one a 128-bit lane: a, then r, g, b times a, as
// premultiply does; the bytes convert to floats exactly.
__attribute__((target("avx512f"))) void premultiplyRowAvx512(float* out, const Pixel* s,
                                                             std::int32_t n) {
    std::int32_t x = 0;
    for (; x + 3 < n; x += 4) {
        // The permute repeats each lane's first float, alpha, and mask 0x1111 puts alpha itself
        // back unmultiplied: bytes 128, 200, 100, 50 give 128, 25600, 12800, 6400.
        const __m512 v = _mm512_cvtepi32_ps(
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x))));
        const __m512 p = _mm512_mul_ps(v, _mm512_permute_ps(v, 0));
        _mm512_storeu_ps(out + 4 * static_cast<std::ptrdiff_t>(x),
                         _mm512_mask_blend_ps(0x1111, p, v));
    }
    // The one to three pixels left over: with n = 10, two steps do eight and this does two.
    if (x < n) premultiplyRow(out + 4 * static_cast<std::ptrdiff_t>(x), s + x, n - x);
}

#endif

}  // namespace

void premultiplyRowWide(float* out, const Pixel* s, std::int32_t n) {
#if REFHOST_X86_DISPATCH
    if (hasAvx512()) {
        premultiplyRowAvx512(out, s, n);
        return;
    }
#endif
    premultiplyRow(out, s, n);
}

void PremulPlane::begin(const ImageWorld& src, std::uint32_t pass, bool kept) {
    kept_ = kept;
    if (!holds(src)) {
        src_ = src;
        rowFloats_ = 4 * static_cast<std::size_t>(src.width);
        const auto h = static_cast<std::size_t>(src.height);
        ensureSize(data_, rowFloats_ * h);
        if (kept) ensureSize(bytes_, rowFloats_ * h);
        // The buffers may still hold another image's rows, so clearing made_ is what stops refresh
        // from trusting them.
        made_.assign(h, 0);
        checked_.assign(h, 0);
    }
    // A new number makes every row's checked_ stale, so even a plane that already holds src has
    // its rows compared again.
    pass_ = pass;
}

void PremulPlane::make(std::int32_t j0, std::int32_t j1) {
    // Rows outside the image are passed over: [-2, 3) makes rows 0 to 2.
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
        premultiplyRowWide(r, s, src_.width);
        return;
    }
    std::uint8_t* kept = bytes_.data() + j * rowFloats_;
    // made_ is tested first, as the kept bytes mean nothing until the row has been made once.
    if (made_[j] == 0 || std::memcmp(kept, s, rowFloats_) != 0) {
        std::memcpy(kept, s, rowFloats_);
        premultiplyRowWide(r, s, src_.width);
        made_[j] = 1;
    }
}

void makePlanes(std::span<const PlaneRows> planes, bool parallel) {
    // Pieces of a band's height, as one plane's rows are made alone.
    constexpr std::int32_t PieceRows = 16;
    thread_local std::vector<PlaneRows> pieces;
    pieces.clear();
    std::int64_t rows = 0;
    for (const PlaneRows& p : planes) {
        if (p.plane == nullptr || p.j1 <= p.j0) continue;
        rows += p.j1 - p.j0;
        // Rows [5, 40) become [5, 21), [21, 37) and [37, 40).
        for (std::int32_t j = p.j0; j < p.j1; j += PieceRows) {
            pieces.push_back(PlaneRows{p.plane, j, std::min(j + PieceRows, p.j1)});
        }
    }
    if (!parallel || rows < 2 * PieceRows) {
        for (const PlaneRows& p : pieces) p.plane->make(p.j0, p.j1);
        return;
    }
    // Taken from the thread's list while in use: a thread waiting here may
    // take up another drawing's pieces, which fill the list anew.
    std::vector<PlaneRows> all = std::move(pieces);
    // Entries of one plane must not overlap, or two threads could refresh the same row at once.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, all.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) {
                              all[i].plane->make(all[i].j0, all[i].j1);
                          }
                      });
    // Handing the list back keeps its capacity for this thread's next call.
    pieces = std::move(all);
}

// Capacities, not sizes, since planeFor budgets the memory really held.
std::size_t PremulPlane::bytes() const {
    return data_.capacity() * sizeof(float) + bytes_.capacity() + made_.capacity() +
           checked_.capacity() * sizeof(std::uint32_t);
}

}  // namespace refhost::detail
