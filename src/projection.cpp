// Least-squares projection through LAPACK's dgesvd.
#include "projection.h"

#include <cmath>
#include <limits>

#include <R_ext/Lapack.h>

#include "host.h"

#ifndef FCONE
#define FCONE
#endif

namespace varsift {

namespace {

// Fills g and returns 0, or returns LAPACK's non-zero status with g untouched. Every
// work block is released before it returns.
int invert_through_svd(ConstTab a, tab g) {
  const int n = cols_of(a);
  // LAPACK's iteration need not end on a table with an infinite cell (diag(Inf, 1, 1)
  // never returns), and a NaN cell leaves nothing to decompose: such a table gets the
  // inverse that NaN arithmetic would give, NaN in every cell, without a decomposition.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (!std::isfinite(a[j][i])) {
        for (int r = 1; r <= n; ++r)
          for (int c = 1; c <= n; ++c) g[r][c] = std::numeric_limits<double>::quiet_NaN();
        return 0;
      }
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  DoubleBlock column_major(cells);
  DoubleBlock singular_values(n);
  DoubleBlock left_vectors(cells);
  Table vectors(n, n);

  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) column_major[static_cast<std::size_t>(i - 1) * n + (j - 1)] = a[j][i];

  // dgesvd overwrites its matrix, hence the copy. No right vectors: for a symmetric
  // positive semi-definite table they equal the left ones wherever s > 0.
  int info = 0;
  int lwork = -1;
  double optimal_work = 0.0;
  F77_CALL(dgesvd)("A", "N", &n, &n, column_major.data(), &n, singular_values.data(),
                   left_vectors.data(), &n, nullptr, &n, &optimal_work, &lwork, &info FCONE FCONE);
  const double whole = std::floor(optimal_work);
  lwork = static_cast<int>(whole) + (optimal_work - whole > 0.5 ? 1 : 0);
  {
    DoubleBlock work(static_cast<std::size_t>(lwork));
    F77_CALL(dgesvd)("A", "N", &n, &n, column_major.data(), &n, singular_values.data(),
                     left_vectors.data(), &n, nullptr, &n, work.data(), &lwork, &info FCONE FCONE);
  }
  if (info != 0) return info;

  // Singular values come in descending order, so the kept ones are the first.
  int kept = 0;
  for (int l = 1; l <= n; ++l) {
    for (int j = 1; j <= n; ++j) vectors[j][l] = left_vectors[static_cast<std::size_t>(l - 1) * n + (j - 1)];
    if (singular_values[l - 1] > kSingularValueFloor) ++kept;  // NaN never counts
  }
  Table scaled(n, kept);
  for (int j = 1; j <= n; ++j)
    for (int l = 1; l <= kept; ++l) scaled[j][l] = std::pow(singular_values[l - 1], -0.5) * vectors[j][l];
  outer_product(scaled, g);
  return 0;
}

}  // namespace

void generalised_inverse(ConstTab a, tab g) {
  const int status = invert_through_svd(a, g);
  if (status != 0) {
    host::print_error("error in dinvG: %d\n", status);
    throw Failure("the singular value decomposition failed (LAPACK dgesvd INFO = " +
                  std::to_string(status) + ")");
  }
}

void pseudo_inverse(ConstTab x, tab p) {
  const int n = rows_of(x), k = cols_of(x);
  Table inverse(k, k);
  {
    Table cross(k, k);
    cross_product(x, cross);
    generalised_inverse(cross, inverse);
  }
  Table transposed(k, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= k; ++j) transposed[j][i] = x[i][j];
  multiply(inverse, transposed, p);
}

}  // namespace varsift

using namespace varsift;

extern "C" {

void dinvG(tab a, tab g) {
  guarded("dinvG", [&] { generalised_inverse(a, g); });
}

void projX(tab x, tab p) {
  guarded("projX", [&] { pseudo_inverse(x, p); });
}

}  // extern "C"
