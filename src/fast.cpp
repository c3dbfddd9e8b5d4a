// Fast algebra of the filters.
#include "fast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VARSIFT_X86 1
#endif

namespace varsift {

namespace {

// Cells (i0 .. i0 + ni - 1) x (j0 .. j0 + nj - 1) of the cross-product, one sum in a
// register each, over all the rows: the portable kernel and the edges of the fast one.
void cross_tile_plain(const double *const *a, int i0, int ni, const double *const *b, int j0, int nj, int rows,
                      double *c, std::size_t ldc, bool add) {
  double sum[6][8] = {};
  for (int r = 0; r < rows; ++r) {
    const double *ar = a[r] + i0, *br = b[r] + j0;
    for (int i = 0; i < ni; ++i)
      for (int j = 0; j < nj; ++j) sum[i][j] += ar[i] * br[j];
  }
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j) {
      double &cell = c[static_cast<std::size_t>(i0 + i) * ldc + j0 + j];
      cell = add ? cell + sum[i][j] : sum[i][j];
    }
}

#if VARSIFT_X86
// A whole tile of 6 x 8 cells in twelve registers of four, with fused multiply-adds.
__attribute__((target("avx2,fma"))) void cross_tile_fma(const double *const *a, int i0, const double *const *b, int j0,
                                                         int rows, double *c, std::size_t ldc, bool add) {
  __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00, s31 = s00,
          s40 = s00, s41 = s00, s50 = s00, s51 = s00;
  for (int r = 0; r < rows; ++r) {
    const double *ar = a[r] + i0, *br = b[r] + j0;
    const __m256d b0 = _mm256_loadu_pd(br), b1 = _mm256_loadu_pd(br + 4);
    __m256d x = _mm256_broadcast_sd(ar);
    s00 = _mm256_fmadd_pd(x, b0, s00);
    s01 = _mm256_fmadd_pd(x, b1, s01);
    x = _mm256_broadcast_sd(ar + 1);
    s10 = _mm256_fmadd_pd(x, b0, s10);
    s11 = _mm256_fmadd_pd(x, b1, s11);
    x = _mm256_broadcast_sd(ar + 2);
    s20 = _mm256_fmadd_pd(x, b0, s20);
    s21 = _mm256_fmadd_pd(x, b1, s21);
    x = _mm256_broadcast_sd(ar + 3);
    s30 = _mm256_fmadd_pd(x, b0, s30);
    s31 = _mm256_fmadd_pd(x, b1, s31);
    x = _mm256_broadcast_sd(ar + 4);
    s40 = _mm256_fmadd_pd(x, b0, s40);
    s41 = _mm256_fmadd_pd(x, b1, s41);
    x = _mm256_broadcast_sd(ar + 5);
    s50 = _mm256_fmadd_pd(x, b0, s50);
    s51 = _mm256_fmadd_pd(x, b1, s51);
  }
  const __m256d sums[6][2] = {{s00, s01}, {s10, s11}, {s20, s21}, {s30, s31}, {s40, s41}, {s50, s51}};
  for (int i = 0; i < 6; ++i) {
    double *row = c + static_cast<std::size_t>(i0 + i) * ldc + j0;
    __m256d lo = sums[i][0], hi = sums[i][1];
    if (add) {
      lo = _mm256_add_pd(lo, _mm256_loadu_pd(row));
      hi = _mm256_add_pd(hi, _mm256_loadu_pd(row + 4));
    }
    _mm256_storeu_pd(row, lo);
    _mm256_storeu_pd(row + 4, hi);
  }
}
#endif

}  // namespace

bool fast_fma() {
#if VARSIFT_X86
  static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return fma;
#else
  return false;
#endif
}

void fast_cross(const double *const *a, int a_cols, const double *const *b, int b_cols, int rows, double *c,
                std::size_t ldc, bool add) {
  const bool fma = fast_fma();
  // Columns of b eight at a time, so that their panel stays in cache while the tiles of
  // a pass over it.
  for (int j0 = 0; j0 < b_cols; j0 += 8) {
    const int nj = std::min(8, b_cols - j0);
    for (int i0 = 0; i0 < a_cols; i0 += 6) {
      const int ni = std::min(6, a_cols - i0);
#if VARSIFT_X86
      if (fma && ni == 6 && nj == 8) {
        cross_tile_fma(a, i0, b, j0, rows, c, ldc, add);
        continue;
      }
#endif
      cross_tile_plain(a, i0, ni, b, j0, nj, rows, c, ldc, add);
    }
  }
  (void)fma;
}

// ---------------------------------------------------------------- the basis

GrowingBasis::GrowingBasis(int rows, int most)
    : rows_(rows), most_(std::max(most, 1)), q_(static_cast<std::size_t>(rows) * most_),
      r_(static_cast<std::size_t>(most_) * most_), inverse_(static_cast<std::size_t>(most_) * most_) {}

bool GrowingBasis::add(const double *x) {
  if (size_ >= most_) return false;
  const int n = rows_, k = size_;
  std::vector<double> v(x, x + n), coefficients(static_cast<std::size_t>(k) + 1, 0.0);
  double norm_x = 0;
  for (int r = 0; r < n; ++r) norm_x += x[r] * x[r];
  // Twice: the second pass takes out what rounding left of the first.
  for (int pass = 0; pass < 2; ++pass)
    for (int l = 0; l < k; ++l) {
      const double *q = column(l);
      double dot = 0;
      for (int r = 0; r < n; ++r) dot += q[r] * v[static_cast<std::size_t>(r)];
      for (int r = 0; r < n; ++r) v[static_cast<std::size_t>(r)] -= dot * q[r];
      coefficients[static_cast<std::size_t>(l)] += dot;
    }
  double norm = 0;
  for (int r = 0; r < n; ++r) norm += v[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(r)];
  norm = std::sqrt(norm);
  // A part at rounding level of the column is no new direction.
  if (!(norm > 64 * std::numeric_limits<double>::epsilon() * std::sqrt(norm_x)) || !std::isfinite(norm)) return false;
  double *q = q_.data() + static_cast<std::size_t>(k) * n;
  for (int r = 0; r < n; ++r) q[r] = v[static_cast<std::size_t>(r)] / norm;
  for (int l = 0; l < k; ++l) r_[static_cast<std::size_t>(l) * most_ + k] = coefficients[static_cast<std::size_t>(l)];
  r_[static_cast<std::size_t>(k) * most_ + k] = norm;
  // R^-1 grows by a column: -R_old^-1 a / rho above 1 / rho.
  double added = 1.0 / (norm * norm);
  for (int l = 0; l < k; ++l) {
    double s = 0;
    for (int t = l; t < k; ++t) s += inverse_[static_cast<std::size_t>(l) * most_ + t] * coefficients[static_cast<std::size_t>(t)];
    const double cell = -s / norm;
    inverse_[static_cast<std::size_t>(l) * most_ + k] = cell;
    added += cell * cell;
  }
  inverse_[static_cast<std::size_t>(k) * most_ + k] = 1.0 / norm;
  inverse_norm2_ += added;
  frobenius2_ += norm_x;
  ++size_;
  return true;
}

}  // namespace varsift
