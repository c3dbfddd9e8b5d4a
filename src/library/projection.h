// Least-squares projection: the generalised inverse of a symmetric table by singular
// value decomposition, and the pseudo-inverse (X'X)^- X' of an explanatory table.
#ifndef VARSIFT_PROJECTION_H
#define VARSIFT_PROJECTION_H

#include <cstddef>
#include <string>

#include "constants.h"
#include "host.h"
#include "tables.h"

namespace varsift {

// LAPACK reported a failed decomposition. It carries LAPACK's status; the calling
// thread writes "error in dinvG: <status>" to R's error stream when it raises the error.
class DecompositionFailure : public Failure {
 public:
  explicit DecompositionFailure(int status)
      : Failure(formatted("the singular value decomposition failed (LAPACK dgesvd INFO = %d)", status)),
        status_(status) {}
  int status() const { return status_; }
  void report() const override { host::print_error("error in dinvG: %d\n", status_); }

 private:
  int status_;
};

// The rank rule of every fit, the library's and the R package's: a direction of an
// explanatory table X counts when its singular value of X'X (the sum of squares of X
// along it) is above kSingularValueFloor. The floor is absolute, so the units of X enter
// it. NaN never counts.
inline bool counts_as_direction(double singular_value) { return singular_value > kSingularValueFloor; }

// The rank the rule gives the symmetric n x n table `cross` (row after row), such as
// X'X: its singular values by LAPACK's dgesvd, counted as generalised_inverse() counts
// those it keeps. A table with a cell that is not finite has rank 0, as
// generalised_inverse() gives it. Throws Failure when LAPACK reports a failed
// decomposition.
int cross_product_rank(const double *cross, int n);

// The work arrays of one decomposition of an n x n table, in doubles: the column-major
// copy, the singular values, the left vectors, the scaled vectors and LAPACK's
// workspace of `lwork` doubles.
std::size_t inverse_work_doubles(int n, int lwork);
// The workspace length LAPACK asks for to decompose an n x n table (a query only).
int inverse_lwork(int n);

// G = U_r diag(1/s_r) U_r' over the singular values above the floor, for the n x n
// symmetric table a (row after row, n n doubles) into g (the same layout), using the
// given work arrays and exactly `lwork` doubles of LAPACK workspace. Allocates nothing
// and talks to nobody, so any thread may run it. A table with an infinite or NaN cell
// is not decomposed, and g is NaN in every cell. Throws DecompositionFailure when
// LAPACK reports a failed decomposition; g is then not written. Returns the number of
// singular values kept, the rank the inverse gives the table (0 for a table that was
// not decomposed).
int generalised_inverse(const double *a, int n, double *g, double *work, int lwork);

// The same between tabs, with work storage of its own.
int generalised_inverse(ConstTab a, tab g);

// P (k x n) = G X' with G the generalised inverse of X'X; returns the rank of X that G
// keeps.
int pseudo_inverse(ConstTab x, tab p);

}  // namespace varsift

#endif
