// The processor's vector intrinsics, for the kernels chosen at run time.
// Included before the thread library's headers, which include them too,
// so that the warning switch below covers them.
#pragma once

#include "row_kernels.h"

#if REFHOST_X86_DISPATCH
// This compiler's 512-bit intrinsics pass an undefined vector as the unused
// merge source and then warn of it, at their own lines; clang has no such
// warning.
#if defined(__clang__)
#include <immintrin.h>
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace refhost::detail {

// What the processor runs, asked once.
inline bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
inline bool hasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

}  // namespace refhost::detail
#endif
