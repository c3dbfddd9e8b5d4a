// Least-squares projection: the generalised inverse of a symmetric table by singular
// value decomposition, and the pseudo-inverse (X'X)^- X' of an explanatory table.
#ifndef VARSIFT_PROJECTION_H
#define VARSIFT_PROJECTION_H

#include "tables.h"

namespace varsift {

// Singular values at or below this absolute level are treated as zero.
constexpr double kSingularValueFloor = 1e-11;

// G = U_r diag(1/s_r) U_r' over the singular values above the floor. Throws Failure
// when LAPACK reports a failed decomposition; G is then not written. A table with an
// infinite or NaN cell is not decomposed, and G is NaN in every cell.
void generalised_inverse(ConstTab a, tab g);

// P (k x n) = G X' with G the generalised inverse of X'X.
void pseudo_inverse(ConstTab x, tab p);

}  // namespace varsift

#endif
