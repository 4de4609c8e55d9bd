// Kesvo: the small matrix and rational-time library the module imports.
//
// Matrices follow the host interface's Matrix3 convention (column vectors,
// translation in mat[0][2] and mat[1][2]). Every operation composes *after*
// the mapping the matrix already holds: the new matrix first applies the
// old mapping, then the new operation.
//
// Times are rational: value / scale, both 32-bit. Arithmetic is done in
// 64 bits and reduced; a result that does not fit in 32 bits is reported
// with KesvoErrorOverflow instead of wrapping.
#pragma once

#include <cstdint>

#include "host/host_interface.h"
#include "kesvo/types.h"

namespace kesvo {

// m becomes the identity.
ErrorCode matrixSetIdentity(Matrix3* m);
// m becomes "apply m, then move by (dx, dy)".
ErrorCode matrixTranslate(Matrix3* m, double dx, double dy);
// m becomes "apply m, then scale by (sx, sy) about the fixed point (cx, cy)".
ErrorCode matrixScale(Matrix3* m, double sx, double sy, double cx, double cy);

// x rounded to the nearest whole number, halves away from zero; saturates
// at the 32-bit limits.
std::int32_t roundDouble(double x);
// out = in in lowest terms with a positive denominator. in and out may alias.
ErrorCode ratioReduce(const Ratio* in, Ratio* out, std::int32_t flags);
// out = in * numerator / denominator: on in's scale when that holds it
// exactly, else in lowest terms, else rounded to the nearest unit of in's
// scale (halves away from zero); KesvoErrorOverflow when even that does not
// fit. in and out may alias.
ErrorCode timeMultiply(const Time* in, const Ratio* ratio, Time* out);
// out = a + b, exactly: on the shared scale when a and b have one, else on
// their least common multiple or in lowest terms; KesvoErrorOverflow when no
// 32-bit pair holds the sum. Any of the three may alias.
ErrorCode timeAdd(const Time* a, const Time* b, Time* out);
// out = in expressed with newScale, rounded to the nearest unit of the new
// scale (halves away from zero). in and out may alias.
ErrorCode timeConvert(const Time* in, std::int32_t newScale, Time* out, std::int32_t flags);

}  // namespace kesvo
