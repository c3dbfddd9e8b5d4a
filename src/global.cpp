// The model with all of X: its column space, the R squared of a response on it, and
// its permutation test.
#include "global.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <R_ext/Lapack.h>

#include "host.h"
#include "lanes.h"
#include "tables.h"

#ifndef FCONE
#define FCONE
#endif

namespace varsift {

namespace {

// Rows i0 .. i0 + 3 of c = A'B (fewer at the end), for every column (from the tile of
// the diagonal on, with `upper`): four rows by eight columns of sums in registers.
struct CrossBlock {
  VARSIFT_INLINE void operator()(const RowTable *a, const RowTable *b, const int *order, bool upper, double *c,
                                 int i0) const {
    const int ni = std::min(4, a->cols - i0), cols = b->cols, rows = a->rows;
    for (int j = upper ? (i0 / 8) * 8 : 0; j < cols; j += 8) {
      const int nj = std::min(8, cols - j);
      if (ni == 4 && nj == 8) {
        Lanes acc[4][2];
        for (auto &row : acc) row[0] = row[1] = Lanes{};
        for (int r = 0; r < rows; ++r) {
          const double *ar = a->row(r) + i0, *br = b->row(order ? order[r] : r) + j;
          Lanes b0, b1;
          load_lanes(b0, br);
          load_lanes(b1, br + 4);
          #pragma GCC unroll 4
          for (int i = 0; i < 4; ++i) {
            acc[i][0] += ar[i] * b0;
            acc[i][1] += ar[i] * b1;
          }
        }
        for (int i = 0; i < 4; ++i) {
          store_lanes(c + static_cast<std::size_t>(i0 + i) * cols + j, acc[i][0]);
          store_lanes(c + static_cast<std::size_t>(i0 + i) * cols + j + 4, acc[i][1]);
        }
      } else {
        double acc[4][8] = {};
        for (int r = 0; r < rows; ++r) {
          const double *ar = a->row(r) + i0, *br = b->row(order ? order[r] : r) + j;
          for (int i = 0; i < ni; ++i)
            for (int jj = 0; jj < nj; ++jj) acc[i][jj] += ar[i] * br[jj];
        }
        for (int i = 0; i < ni; ++i)
          for (int jj = 0; jj < nj; ++jj) c[static_cast<std::size_t>(i0 + i) * cols + j + jj] = acc[i][jj];
      }
    }
  }
};

// z = R^-T z in place: forward substitution with the transpose of the upper triangle R
// (rank x rank, row after row), for each of the p columns of z (rank x p).
void solve_transposed(const std::vector<double> &R, int rank, double *z, int p) {
  for (int a = 0; a < rank; ++a) {
    double *za = z + static_cast<std::size_t>(a) * p;
    for (int b = 0; b < a; ++b) {
      const double rba = R[static_cast<std::size_t>(b) * rank + a];
      const double *zb = z + static_cast<std::size_t>(b) * p;
      for (int c = 0; c < p; ++c) za[c] -= rba * zb[c];
    }
    const double raa = R[static_cast<std::size_t>(a) * rank + a];
    for (int c = 0; c < p; ++c) za[c] /= raa;
  }
}

// Sum and sum of squares of every cell of y, which no shuffle of its rows changes.
struct CellSums {
  double sum = 0, squares = 0;
};
CellSums cell_sums(const RowTable &y) {
  CellSums s;
  for (int r = 0; r < y.rows; ++r)
    for (int c = 0; c < y.cols; ++c) {
      const double v = y.row(r)[c];
      s.sum += v;
      s.squares += v * v;
    }
  return s;
}

// The eigenvalues (ascending) and eigenvectors (column after column) of the symmetric
// n x n table `gram`, which the decomposition overwrites.
void eigen(std::vector<double> &gram, int n, std::vector<double> &values, std::vector<double> &vectors) {
  values.assign(static_cast<std::size_t>(n), 0.0);
  vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
  std::vector<int> support(2 * static_cast<std::size_t>(n));
  int found = 0, info = 0, lwork = -1, liwork = -1, iwork_query = 0;
  double work_query = 0, unused = 0, abstol = 0;
  const int unused_index = 0;
  F77_CALL(dsyevr)("V", "A", "U", &n, gram.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol, &found,
                   values.data(), vectors.data(), &n, support.data(), &work_query, &lwork, &iwork_query, &liwork,
                   &info FCONE FCONE FCONE);
  lwork = static_cast<int>(work_query);
  liwork = iwork_query;
  std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
  std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
  F77_CALL(dsyevr)("V", "A", "U", &n, gram.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol, &found,
                   values.data(), vectors.data(), &n, support.data(), work.data(), &lwork, iwork.data(), &liwork,
                   &info FCONE FCONE FCONE);
  if (info != 0) throw Failure("the eigen decomposition failed (LAPACK dsyevr INFO = " + std::to_string(info) + ")");
}

// The first eigenvalue above the tolerance, n eps times the largest and at least
// `floor` (they come in ascending order).
int first_kept(const std::vector<double> &values, double floor) {
  const int n = static_cast<int>(values.size());
  const double tolerance = std::max(floor, n * std::numeric_limits<double>::epsilon() * (n > 0 ? values[n - 1] : 0.0));
  int first = n;
  while (first > 0 && values[static_cast<std::size_t>(first) - 1] > tolerance) --first;
  return first;
}

}  // namespace

void cross_rows(const RowTable &a, const RowTable &b, const int *order, bool upper, double *c, WorkerPool *pool,
                InterruptPoll *poll) {
  const long blocks = (a.cols + 3) / 4;
  const auto block = [&](long item, int) { run(CrossBlock{}, &a, &b, order, upper, c, static_cast<int>(item) * 4); };
  if (pool != nullptr) pool->run(blocks, block, *poll);
  else
    for (long item = 0; item < blocks; ++item) block(item, 0);
  if (upper)
    for (int i = 0; i < a.cols; ++i)
      for (int j = 0; j < i; ++j)
        c[static_cast<std::size_t>(i) * b.cols + j] = c[static_cast<std::size_t>(j) * b.cols + i];
}

GlobalModel::GlobalModel(const RowTable &x, WorkerPool &pool, InterruptPoll &poll) : rows_(x.rows) {
  const int n = x.rows, m = x.cols;
  const double eps = std::numeric_limits<double>::epsilon();
  if (m < 1) return;
  if (m < n - 1) {
    // X'X, pivoted Cholesky: P'(X'X)P = R'R; the first `rank` pivots are the columns
    // that span the space, and R^-T X_S' y are the coordinates of the fit.
    std::vector<double> gram(static_cast<std::size_t>(m) * m);
    cross_rows(x, x, nullptr, true, gram.data(), &pool, &poll);
    double largest = 0;
    for (int a = 0; a < m; ++a) largest = std::max(largest, gram[static_cast<std::size_t>(a) * m + a]);
    double tolerance = std::max(1e-11, m * eps * largest);
    std::vector<int> pivot(static_cast<std::size_t>(m));
    std::vector<double> work(2 * static_cast<std::size_t>(m));
    int info = 0;
    // Symmetric, so row after row is also column after column.
    F77_CALL(dpstrf)("U", &m, gram.data(), &m, pivot.data(), &rank_, &tolerance, work.data(), &info FCONE);
    if (info < 0) throw Failure("the pivoted Cholesky decomposition refused its arguments (LAPACK dpstrf INFO = " +
                                std::to_string(info) + ")");
    if (!(largest > 0) || !std::isfinite(largest)) rank_ = 0;
    factor_.assign(static_cast<std::size_t>(rank_) * rank_, 0.0);
    for (int i = 0; i < rank_; ++i)
      for (int j = i; j < rank_; ++j)  // column-major upper triangle: (i, j) at i + j m
        factor_[static_cast<std::size_t>(i) * rank_ + j] = gram[static_cast<std::size_t>(j) * m + i];
    basis_.resize(static_cast<std::size_t>(n) * rank_);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < rank_; ++a) basis_[static_cast<std::size_t>(r) * rank_ + a] = x.row(r)[pivot[a] - 1];
    triangular_ = true;
  } else {
    // As many columns as rows minus one or more: the eigenvectors of XX' (n x n) with
    // eigenvalues above the tolerance are an orthonormal basis of the space.
    std::vector<double> transposed(static_cast<std::size_t>(m) * n), gram(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < m; ++c) transposed[static_cast<std::size_t>(c) * n + r] = x.row(r)[c];
    cross_rows(RowTable{transposed.data(), m, n}, RowTable{transposed.data(), m, n}, nullptr, true, gram.data(),
               &pool, &poll);
    std::vector<double> values, vectors;
    eigen(gram, n, values, vectors);
    // The library's floor on the cross-products of explanatory columns.
    const int first = first_kept(values, 1e-11);
    rank_ = n - first;
    basis_.resize(static_cast<std::size_t>(n) * rank_);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < rank_; ++a)
        basis_[static_cast<std::size_t>(r) * rank_ + a] = vectors[static_cast<std::size_t>(first + a) * n + r];
    triangular_ = false;
  }
  // The coordinates of the column of ones, for the sum of the fitted cells.
  ones_.assign(static_cast<std::size_t>(rank_), 0.0);
  for (int r = 0; r < n; ++r)
    for (int a = 0; a < rank_; ++a) ones_[static_cast<std::size_t>(a)] += basis_[static_cast<std::size_t>(r) * rank_ + a];
  if (triangular_) solve_transposed(factor_, rank_, ones_.data(), 1);
}

double GlobalModel::R2(const RowTable &y, const int *order, double *work, WorkerPool *pool,
                       InterruptPoll *poll) const {
  const int p = y.cols;
  const double cells = static_cast<double>(y.rows) * p;
  const CellSums s = cell_sums(y);
  double fit_squares = 0, fit_sum = 0;
  if (rank_ > 0) {
    double *z = work;
    cross_rows(RowTable{basis_.data(), rows_, rank_}, y, order, false, z, pool, poll);
    if (triangular_) solve_transposed(factor_, rank_, z, p);
    for (int a = 0; a < rank_; ++a) {
      double row_sum = 0;
      for (int c = 0; c < p; ++c) {
        const double v = z[static_cast<std::size_t>(a) * p + c];
        fit_squares += v * v;
        row_sum += v;
      }
      fit_sum += ones_[static_cast<std::size_t>(a)] * row_sum;
    }
  }
  // The fit is an orthogonal projection of y, so the sum of the products of y and fit
  // equals the sum of squares of the fit.
  const double mean_y = s.sum / cells, mean_fit = fit_sum / cells;
  const double var_y = s.squares / cells - mean_y * mean_y, var_fit = fit_squares / cells - mean_fit * mean_fit;
  if (!(var_y > 0) || !(var_fit > 0)) return 0.0;  // a constant table is only centred: no product
  const double covariance = fit_squares / cells - mean_y * mean_fit;
  return covariance * covariance / (var_y * var_fit);
}

std::vector<double> row_space_coordinates(const double *columns, int n, int p, int &rank, WorkerPool &pool,
                                          InterruptPoll &poll) {
  // Column after column, Y is its transpose row after row: YY' is a cross-product of rows.
  const RowTable transposed{columns, p, n};
  std::vector<double> gram(static_cast<std::size_t>(n) * n), values, vectors;
  cross_rows(transposed, transposed, nullptr, true, gram.data(), &pool, &poll);
  eigen(gram, n, values, vectors);
  const int first = first_kept(values, 0.0);
  rank = n - first;
  std::vector<double> out(static_cast<std::size_t>(n) * rank);
  for (int a = 0; a < rank; ++a) {
    const double scale = std::sqrt(values[static_cast<std::size_t>(first + a)]);
    for (int r = 0; r < n; ++r)
      out[static_cast<std::size_t>(r) * rank + a] = vectors[static_cast<std::size_t>(first + a) * n + r] * scale;
  }
  return out;
}

GlobalTest global_test(const GlobalModel &model, const RowTable &y, int nperm, WorkerPool &pool,
                       InterruptPoll &poll) {
  GlobalTest t;
  const int n = y.rows;
  t.rank = model.rank();
  t.df2 = n - t.rank - 1;
  const auto F_of = [&](double R2) { return (R2 / t.rank) / ((1.0 - R2) / t.df2); };
  std::vector<double> observed_work(model.work_doubles(y.cols));
  t.R2 = model.R2(y, nullptr, observed_work.data(), &pool, &poll);
  t.F = F_of(t.R2);
  // A saturated model leaves nothing to test: no draws.
  if (nperm <= 0 || t.df2 < 1) return t;

  // A block of permutations to a work item, enough to outweigh handing it out.
  const double per_permutation = static_cast<double>(n) * std::max(t.rank, 1) * y.cols;
  const int block = static_cast<int>(std::clamp(2e5 / std::max(per_permutation, 1.0), 1.0, 64.0));
  const long blocks = (static_cast<long>(nperm) + block - 1) / block;
  const int buffers = static_cast<int>(std::min<long>(blocks, 2L * pool.threads() + 2));
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) order[static_cast<std::size_t>(r)] = r;
  std::vector<int> orders(static_cast<std::size_t>(buffers) * block * n);
  std::vector<double> work(static_cast<std::size_t>(pool.threads()) * model.work_doubles(y.cols));
  std::vector<long> counts(static_cast<std::size_t>(pool.threads()), 0);  // by thread
  const auto in_block = [&](long b) { return static_cast<int>(std::min<long>(block, nperm - b * block)); };
  pool.pipeline(
      blocks, buffers,
      [&](long b, int buffer) {
        int *out = orders.data() + static_cast<std::size_t>(buffer) * block * n;
        for (int k = 0; k < in_block(b); ++k) {
          for (int i = n - 1; i >= 1; --i) std::swap(order[i], order[host::uniform_index(i + 1)]);
          std::copy(order.begin(), order.end(), out + static_cast<std::size_t>(k) * n);
        }
      },
      [&](long b, int buffer, int slot) {
        const int *in = orders.data() + static_cast<std::size_t>(buffer) * block * n;
        double *w = work.data() + static_cast<std::size_t>(slot) * model.work_doubles(y.cols);
        long count = 0;
        for (int k = 0; k < in_block(b); ++k) {
          const double F = F_of(model.R2(y, in + static_cast<std::size_t>(k) * n, w, nullptr, nullptr));
          if (F >= t.F) ++count;  // equality counts, NaN never does
        }
        counts[static_cast<std::size_t>(slot)] += count;
      },
      poll);
  for (long c : counts) t.exceedances += c;
  t.pvalue = (t.exceedances + 1.0) / (nperm + 1.0);
  return t;
}

}  // namespace varsift
