// 3x3 matrices that map column vectors; each operation composes after the
// mapping already held, so it is a left multiplication.
#include "kesvo/kesvo.h"

namespace kesvo {

ErrorCode matrixSetIdentity(Matrix3* m) {
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) m->mat[row][column] = row == column ? 1.0 : 0.0;
    }
    return NoError;
}

ErrorCode matrixTranslate(Matrix3* m, double dx, double dy) {
    for (int column = 0; column < 3; ++column) {
        const double w = m->mat[2][column];
        m->mat[0][column] += dx * w;
        m->mat[1][column] += dy * w;
    }
    return NoError;
}

ErrorCode matrixScale(Matrix3* m, double sx, double sy, double cx, double cy) {
    // Written as c + s * (p - c) so that an affine translation keeps the
    // precision of the fixed point it scales about.
    for (int column = 0; column < 3; ++column) {
        const double w = m->mat[2][column];
        m->mat[0][column] = cx * w + sx * (m->mat[0][column] - cx * w);
        m->mat[1][column] = cy * w + sy * (m->mat[1][column] - cy * w);
    }
    return NoError;
}

}  // namespace kesvo
