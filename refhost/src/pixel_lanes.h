// One premultiplied float pixel as a vector of four lanes. Lanes operate
// independently, so the arithmetic is exactly that of four scalars.
#pragma once

#include <cstring>

namespace refhost {

using Lanes = float __attribute__((vector_size(16)));

inline Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

}  // namespace refhost
