// Bands of output rows: the unit of a transform's row hook and of its
// parallel work.
#pragma once

#include <cstdint>

#include "refhost/services.h"

namespace refhost::detail {

// Rows between two calls of the row hook; also the height of a band.
inline constexpr std::int32_t HookInterval = 16;

// Bands are independent: drawing band b touches only its output rows. Runs
// draw(first, end, fresh) over ranges of [0, bands), each range on one
// thread, fresh unless it continues the range drawn just before on the
// same thread (memory kept from it may serve again),
// and calls hook(b) on the calling thread before band b is drawn. With
// parallel, the bands go one at a time to whichever of the host's shared
// threads comes for the next, the calling thread among them, and the hooks
// are asked a window of a few bands a thread ahead of those drawn: no
// barrier between groups of bands, and a hook still asked close to when
// its band is drawn. Else all in order on the calling thread. A non-zero
// code from the hook stops the drawing: the bands before it are drawn,
// none after, and the code is returned.
class BandDrawer {
  public:
    virtual ~BandDrawer() = default;
    virtual ErrorCode hook(std::int32_t band) = 0;
    virtual void draw(std::int32_t first, std::int32_t end, bool fresh) = 0;
};

ErrorCode runBands(std::int32_t bands, bool parallel, BandDrawer& drawer);

// The threads a parallel runBands shares its bands with, the calling one
// among them.
std::int32_t bandThreads();

}  // namespace refhost::detail
