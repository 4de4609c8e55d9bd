// The one conversion of geometry values to 32-bit integers.
#pragma once

#include <cstdint>
#include <limits>

namespace quiltra {

// Truncates toward zero, saturating at the ends of the 32-bit range instead
// of leaving the conversion undefined; NaN becomes 0. Every value that an
// accepted frame produces lies well inside the range, so only absurd input
// (a layer or a count size no output has) ever reaches the ends.
inline std::int32_t truncateToInt32(double value) {
    if (value != value) return 0;
    if (!(value > -2147483649.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(value < 2147483648.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

}  // namespace quiltra
