/*
 * Tells whether output pixels are untouched since the clear, answering false when in doubt.
 * cleared() empties the band lists, drawn() adds an area to each band it reaches, and
 * clearWithin() tests the bands its rows cross. Before cleared(), or after forget(), drawn()
 * records nothing.
 */
#include "clear_output.h"

#include <algorithm>

#include "transform_bands.h"

namespace refhost::detail {

void ClearOutput::cleared(std::int32_t height) {
    const auto bands = static_cast<std::size_t>(std::max(0, height) + HookInterval - 1) /
                       static_cast<std::size_t>(HookInterval);
    // Kept with their memory: a sequence's frames reach the same bands.
    if (bands_.size() < bands) bands_.resize(bands);
    for (std::size_t b = 0; b < bands; ++b) bands_[b].clear();
    full_.assign(bands, 0);
    known_ = true;
}

void ClearOutput::drawn(const Box& a) {
    if (!known_ || a.empty()) return;
    const auto last = static_cast<std::int32_t>(full_.size()) - 1;
    const std::int32_t b0 = std::max(a.y0 / HookInterval, 0);
    // y1 is exclusive: without the - 1, an area ending on a band boundary would also count in the
    // band below.
    const std::int32_t b1 = std::min((a.y1 - 1) / HookInterval, last);
    for (std::int32_t b = b0; b <= b1; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (full_[i] != 0) continue;
        if (bands_[i].size() == MostABand) {
            full_[i] = 1;
            continue;
        }
        bands_[i].push_back(a);
    }
}

bool ClearOutput::clearWithin(const Box& a, std::int32_t y0, std::int32_t y1) const {
    if (!known_) return false;
    y0 = std::max(y0, a.y0);
    y1 = std::min(y1, a.y1);
    if (y0 >= y1 || a.x0 >= a.x1) return true;
    const auto last = static_cast<std::int32_t>(full_.size()) - 1;
    // Rows outside the recorded bands have no history, so they can't be called clear.
    if (y0 < 0 || (y1 - 1) / HookInterval > last) return false;
    for (std::int32_t b = y0 / HookInterval; b <= (y1 - 1) / HookInterval; ++b) {
        const auto i = static_cast<std::size_t>(b);
        if (full_[i] != 0) return false;
        for (const Box& d : bands_[i]) {
            // Only a real overlap counts: an area ending at x = 10 leaves one starting at 10
            // clear.
            if (std::max(d.y0, y0) < std::min(d.y1, y1) &&
                std::max(d.x0, a.x0) < std::min(d.x1, a.x1)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace refhost::detail
