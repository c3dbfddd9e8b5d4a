// Least-squares projection through LAPACK's dgesvd.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <R_ext/Lapack.h>

#include "products.h"

#ifndef FCONE
#define FCONE
#endif

namespace varsift {

namespace {

// dgesvd on an n x n column-major table with all n left vectors and no right ones.
void decompose(int n, double *column_major, double *singular_values, double *left_vectors, double *work,
               int lwork, int *info) {
  F77_CALL(dgesvd)("A", "N", &n, &n, column_major, &n, singular_values, left_vectors, &n, nullptr, &n, work,
                   &lwork, info FCONE FCONE);
}

// dgesvd on an n x n column-major table, its singular values alone.
void singular_values_of(int n, double *column_major, double *singular_values, double *work, int lwork, int *info) {
  F77_CALL(dgesvd)("N", "N", &n, &n, column_major, &n, singular_values, nullptr, &n, nullptr, &n, work, &lwork,
                   info FCONE FCONE);
}

// LAPACK's optimal workspace, returned as a double, as a whole count.
int workspace_length(double optimal_work) {
  const double whole = std::floor(optimal_work);
  return static_cast<int>(whole) + (optimal_work - whole > 0.5 ? 1 : 0);
}

// Nothing to decompose: a cell that is infinite or NaN.
bool not_finite(const double *cells, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(cells[i])) return true;
  return false;
}

}  // namespace

int inverse_lwork(int n) {
  // The query reads only the sizes, but it is handed arrays of the sizes it is told.
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  DoubleBlock column_major(cells), singular_values(static_cast<std::size_t>(n)), left_vectors(cells);
  double optimal_work = 0.0;
  int info = 0;
  decompose(n, column_major.data(), singular_values.data(), left_vectors.data(), &optimal_work, -1, &info);
  return workspace_length(optimal_work);
}

std::size_t inverse_work_doubles(int n, int lwork) {
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  return 3 * cells + static_cast<std::size_t>(n) + static_cast<std::size_t>(lwork > 0 ? lwork : 1);
}

int generalised_inverse(const double *a, int n, double *g, double *work, int lwork) {
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  // LAPACK's iteration need not end on a table with an infinite cell (diag(Inf, 1, 1)
  // never returns), and a NaN cell leaves nothing to decompose: such a table gets the
  // inverse that NaN arithmetic would give, NaN in every cell, without a decomposition.
  if (not_finite(a, cells)) {
    for (std::size_t c = 0; c < cells; ++c) g[c] = std::numeric_limits<double>::quiet_NaN();
    return 0;
  }
  double *column_major = work, *singular_values = column_major + cells, *left_vectors = singular_values + n,
         *scaled = left_vectors + cells, *lapack_work = scaled + cells;

  // dgesvd overwrites its matrix, hence the copy. No right vectors: for a symmetric
  // positive semi-definite table they equal the left ones wherever s > 0.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) column_major[static_cast<std::size_t>(i) * n + j] = a[static_cast<std::size_t>(j) * n + i];
  int info = 0;
  decompose(n, column_major, singular_values, left_vectors, lapack_work, lwork, &info);
  if (info != 0) throw DecompositionFailure(info);

  // Singular values come in descending order, so the kept ones are the first.
  int kept = 0;
  for (int l = 0; l < n; ++l)
    if (counts_as_direction(singular_values[l])) ++kept;
  // scaled[j][l] = U(j, l) / sqrt(s_l), row after row, for the kept columns.
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < kept; ++l)
      scaled[static_cast<std::size_t>(j) * n + l] =
          std::pow(singular_values[l], -0.5) * left_vectors[static_cast<std::size_t>(l) * n + j];
  // G = scaled scaled', each sum from 0 in ascending l, formed once and mirrored.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double sum = 0.0;
      const double *si = scaled + static_cast<std::size_t>(i) * n, *sj = scaled + static_cast<std::size_t>(j) * n;
      for (int l = 0; l < kept; ++l) sum += si[l] * sj[l];
      g[static_cast<std::size_t>(i) * n + j] = sum;
      g[static_cast<std::size_t>(j) * n + i] = sum;
    }
  return kept;
}

int cross_product_rank(const double *cross, int n) {
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  if (n < 1 || not_finite(cross, cells)) return 0;
  DoubleBlock column_major(cells), singular_values(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) column_major[static_cast<std::size_t>(i) * n + j] = cross[static_cast<std::size_t>(j) * n + i];
  double optimal_work = 0.0;
  int info = 0;
  singular_values_of(n, column_major.data(), singular_values.data(), &optimal_work, -1, &info);
  DoubleBlock work(static_cast<std::size_t>(std::max(workspace_length(optimal_work), 1)));
  singular_values_of(n, column_major.data(), singular_values.data(), work.data(), static_cast<int>(work.size()), &info);
  if (info != 0) throw Failure(formatted("the singular value decomposition failed (LAPACK dgesvd INFO = %d)", info));
  int rank = 0;
  for (int l = 0; l < n; ++l)
    if (counts_as_direction(singular_values[static_cast<std::size_t>(l)])) ++rank;
  return rank;
}

int generalised_inverse(ConstTab a, tab g) {
  const int n = cols_of(a);
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  const int lwork = inverse_lwork(n);
  DoubleBlock cross(cells), inverse(cells), work(inverse_work_doubles(n, lwork));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) cross[static_cast<std::size_t>(i - 1) * n + (j - 1)] = a[i][j];
  const int rank = generalised_inverse(cross.data(), n, inverse.data(), work.data(), lwork);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) g[i][j] = inverse[static_cast<std::size_t>(i - 1) * n + (j - 1)];
  return rank;
}

int pseudo_inverse(ConstTab x, tab p) {
  const int n = rows_of(x), k = cols_of(x);
  Table inverse(k, k);
  int rank = 0;
  {
    Table cross(k, k);
    cross_product(x, cross);
    rank = generalised_inverse(cross, inverse);
  }
  Table transposed(k, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= k; ++j) transposed[j][i] = x[i][j];
  multiply(inverse, transposed, p);
  return rank;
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
