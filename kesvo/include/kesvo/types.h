// Kesvo's records and error codes, apart from its operations (kesvo.h), so
// that code which only passes times and ratios on need not see the library.
//
// Times are rational: value / scale, both 32-bit.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace kesvo {

inline constexpr ErrorCode KesvoErrorOverflow = 0x4B01;     // result not representable in 32 bits
inline constexpr ErrorCode KesvoErrorBadArgument = 0x4B02;  // zero scale or denominator

struct Time {
    std::int32_t value;
    std::int32_t scale;
};

struct Ratio {
    std::int32_t numerator;
    std::int32_t denominator;
};

}  // namespace kesvo
