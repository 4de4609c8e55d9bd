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
#endif
