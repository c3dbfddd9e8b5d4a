// The model with all of X: its column space, the R squared of a response on it, and
// its permutation test.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "global.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "eigen.h"
#include "fast.h"
#include "host.h"
#include "lanes.h"
#include "orders.h"
#include "projection.h"
#include "tables.h"

namespace varsift {

namespace {

// The pivoted Cholesky decomposition of the symmetric m x m table `gram` (row after
// row): P'(gram)P = R'R, taking the largest remaining diagonal as the next pivot until
// it is at or below the tolerance or `most` pivots are taken (the first pivots do not
// depend on where it stops). Returns the rank; pivot[k] is the 0-based column of
// the k-th pivot and `columns` the rank x rank upper triangle R column after column
// (column l's entries k <= l at l rank + k, the rest 0): every use of R reads it down its
// columns. Given `left`, it receives the table of the columns not taken (m - rank of
// them, row after row) less what the pivots explain: the Schur complement. Given
// `factor_rows`, it receives R's rows instead of `columns` (left empty): row k at k m,
// its cells in the order of gram's columns, so that the rows are the columns of an
// m x rank table L with gram = LL' less the Schur complement, as R stores a matrix.
//
// Pivots are taken kBlock at a time on a table of the columns not yet chosen, without
// exchanging any of its rows or columns: row k of R is the pivot's row of the table
// less what the block's earlier pivots explain, so every read runs along a row. The
// table of the columns left is then gathered afresh and the block's contribution taken
// off it at once, by the blocked cross-product on the pool's threads.
constexpr int kBlock = 32;

// The cells of `table` (s x s) between the columns not `taken`, less the products of
// the first b `rows` of a block of pivots: the decomposition's Schur complement, each
// diagonal cell through the operations that gave the decomposition its last diagonal.
void schur_complement(const Vector<double> &table, int s, const Vector<double> &rows, int b, const Vector<char> &taken,
                      Vector<double> &out) {
  Vector<int> rest;
  for (int j = 0; j < s; ++j)
    if (!taken[static_cast<std::size_t>(j)]) rest.push_back(j);
  const std::size_t r = rest.size();
  out.assign(r * r, 0.0);
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t j = 0; j < r; ++j) {
      const std::size_t a = static_cast<std::size_t>(rest[i]), c = static_cast<std::size_t>(rest[j]);
      double v = table[a * s + c];
      for (int k = 0; k < b; ++k) v -= rows[static_cast<std::size_t>(k) * s + a] * rows[static_cast<std::size_t>(k) * s + c];
      out[i * r + j] = v;
    }
}

int pivoted_cholesky(const Vector<double> &gram, int m, double tolerance, int most, Vector<int> &pivot,
                     Vector<double> &columns, WorkerPool &pool, InterruptPoll &poll, Vector<double> *left = nullptr,
                     Vector<double> *factor_rows = nullptr) {
  if (left != nullptr) left->clear();
  Vector<double> table = gram;     // s x s: the columns not yet chosen
  Vector<int> column(static_cast<std::size_t>(m));  // their columns of gram
  for (int j = 0; j < m; ++j) column[static_cast<std::size_t>(j)] = j;
  Vector<double> by_column;        // row k of R, indexed by the columns of gram
  pivot.clear();
  int s = m, rank = 0;
  while (s > 0) {
    const int width = std::min(kBlock, s);
    Vector<double> rows(static_cast<std::size_t>(width) * s, 0.0), diagonal(static_cast<std::size_t>(s));
    Vector<char> taken(static_cast<std::size_t>(s), 0);
    for (int j = 0; j < s; ++j) diagonal[j] = table[static_cast<std::size_t>(j) * s + j];
    int b = 0;
    for (; b < width && rank < most; ++b) {
      int q = -1;
      for (int j = 0; j < s; ++j)
        if (!taken[j] && (q < 0 || diagonal[j] > diagonal[q])) q = j;
      if (!(diagonal[q] > tolerance)) break;
      const double root = std::sqrt(diagonal[q]);
      double *row = rows.data() + static_cast<std::size_t>(b) * s;
      const double *source = table.data() + static_cast<std::size_t>(q) * s;
      for (int j = 0; j < s; ++j) row[j] = source[j];
      for (int c = 0; c < b; ++c) {
        const double *earlier = rows.data() + static_cast<std::size_t>(c) * s;
        const double weight = earlier[q];
        for (int j = 0; j < s; ++j) row[j] -= weight * earlier[j];
      }
      taken[q] = 1;
      for (int j = 0; j < s; ++j) {
        if (taken[j]) {
          row[j] = j == q ? root : 0.0;
        } else {
          row[j] /= root;
          diagonal[j] -= row[j] * row[j];
        }
      }
      pivot.push_back(column[static_cast<std::size_t>(q)]);
      by_column.resize(static_cast<std::size_t>(rank + 1) * m, 0.0);
      for (int j = 0; j < s; ++j) by_column[static_cast<std::size_t>(rank) * m + column[static_cast<std::size_t>(j)]] = row[j];
      ++rank;
    }
    if (b < width) {  // the rest is at rounding level
      if (left != nullptr) schur_complement(table, s, rows, b, taken, *left);
      break;
    }
    // The columns left, and their table less the block's contribution.
    Vector<int> left;
    for (int j = 0; j < s; ++j)
      if (!taken[j]) left.push_back(j);
    const int rest = static_cast<int>(left.size());
    Vector<double> next(static_cast<std::size_t>(rest) * rest), block(static_cast<std::size_t>(width) * rest);
    for (int i = 0; i < rest; ++i) {
      const double *source = table.data() + static_cast<std::size_t>(left[i]) * s;
      for (int j = i; j < rest; ++j) next[static_cast<std::size_t>(i) * rest + j] = source[left[j]];
    }
    for (int c = 0; c < width; ++c)
      for (int j = 0; j < rest; ++j)
        block[static_cast<std::size_t>(c) * rest + j] = rows[static_cast<std::size_t>(c) * s + left[j]];
    const RowTable explained{block.data(), width, rest};
    // Updates of less than a few milliseconds' work are not worth handing out: the
    // threads would wait longer to be woken, and the next block would find the table in
    // their caches.
    const bool shared = static_cast<double>(rest) * rest * width > 3e7;
    cross_rows_into(explained, explained, nullptr, true, true, next.data(), static_cast<std::size_t>(rest),
                    shared ? &pool : nullptr, &poll);
    for (int i = 0; i < rest; ++i)
      for (int j = 0; j < i; ++j) next[static_cast<std::size_t>(i) * rest + j] = next[static_cast<std::size_t>(j) * rest + i];
    Vector<int> next_column(static_cast<std::size_t>(rest));
    for (int j = 0; j < rest; ++j) next_column[j] = column[static_cast<std::size_t>(left[j])];
    table.swap(next);
    column.swap(next_column);
    s = rest;
    poll.tick();
  }
  if (factor_rows != nullptr) {
    columns.clear();
    factor_rows->swap(by_column);
    return rank;
  }
  // Eight rows of R at a time, so that each column's eight cells are written together.
  columns.assign(static_cast<std::size_t>(rank) * rank, 0.0);
  for (int k0 = 0; k0 < rank; k0 += 8)
    for (int l = k0; l < rank; ++l)
      for (int k = k0; k < std::min({k0 + 8, l + 1, rank}); ++k)
        columns[static_cast<std::size_t>(l) * rank + k] =
            by_column[static_cast<std::size_t>(k) * m + pivot[static_cast<std::size_t>(l)]];
  return rank;
}

// z = R^-T z in place: forward substitution with the transpose of the upper triangle R
// (rank x rank, column after column), for each of the p columns of z (rank x p).
// Columns first .. last - 1 of the solve below.
//
// Sixteen columns at a time go through the substitution in two vectors of eight held in
// registers, each lane through exactly the operations of the plain loop below. Rows
// before `from` are zero in each column and stay so: they are skipped.
struct SolveSixteen {
  VARSIFT_INLINE void operator()(const double *R, int rank, double *z, int p, int first, int from) const {
    for (int a = from; a < rank; ++a) {
      double *za = z + static_cast<std::size_t>(a) * p + first;
      const double *column = R + static_cast<std::size_t>(a) * rank;
      Lanes8 low, high;
      std::memcpy(&low, za, sizeof low);
      std::memcpy(&high, za + 8, sizeof high);
      for (int b = from; b < a; ++b) {
        const double rba = column[b];
        const double *zb = z + static_cast<std::size_t>(b) * p + first;
        Lanes8 y_low, y_high;
        std::memcpy(&y_low, zb, sizeof y_low);
        std::memcpy(&y_high, zb + 8, sizeof y_high);
        low -= rba * y_low;
        high -= rba * y_high;
      }
      low /= column[a];
      high /= column[a];
      std::memcpy(za, &low, sizeof low);
      std::memcpy(za + 8, &high, sizeof high);
    }
  }
};

// With `lower`, z is lower triangular (an identity, as R^-T is): each column's rows above
// the first column solved are zero, and the substitution starts there.
void solve_transposed_columns(const Vector<double> &R, int rank, double *z, int p, int first, int last,
                              bool lower = false) {
  for (; first + 16 <= last; first += 16)
    run_widest(SolveSixteen{}, R.data(), rank, z, p, first, lower ? first : 0);
  if (first >= last) return;
  const int from = lower ? first : 0;
  for (int a = from; a < rank; ++a) {
    double *za = z + static_cast<std::size_t>(a) * p;
    const double *column = R.data() + static_cast<std::size_t>(a) * rank;
    for (int b = from; b < a; ++b) {
      const double rba = column[b];
      const double *zb = z + static_cast<std::size_t>(b) * p;
      for (int c = first; c < last; ++c) za[c] -= rba * zb[c];
    }
    const double raa = column[a];
    for (int c = first; c < last; ++c) za[c] /= raa;
  }
}

// z (rank x p, row after row) = R^-T z for the upper triangle R: each column on its own,
// so a wide z is shared among the threads in panels of columns, every cell through the
// same operations whoever solves it.
void solve_transposed(const Vector<double> &R, int rank, double *z, int p, WorkerPool *pool = nullptr,
                      InterruptPoll *poll = nullptr, bool lower = false) {
  constexpr int kColumns = 16;
  const long panels = (p + kColumns - 1) / kColumns;
  if (pool == nullptr || panels < 2 || static_cast<double>(rank) * rank * p < (lower ? 12e6 : 4e6)) {
    solve_transposed_columns(R, rank, z, p, 0, p, lower);
    return;
  }
  pool->run(
      panels,
      [&](long panel, int) {
        const int first = static_cast<int>(panel) * kColumns;
        solve_transposed_columns(R, rank, z, p, first, std::min(p, first + kColumns), lower);
      },
      *poll);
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

// The table R squared of y and its fit on the orthonormal basis columns [first, last),
// from the fit's coordinates on them (a row of p to each column) and the coordinates
// `ones` of the column of ones (column a's row of p at a `stride`); y has `cells` cells
// with sums `y_sums`. The fit is an orthogonal projection of y, so the sum of the products
// of y and fit equals the sum of squares of the fit.
double fit_R2(const double *coordinates, std::size_t stride, int first, int last, int p, const double *ones,
              const CellSums &y_sums, double cells) {
  double fit_squares = 0, fit_sum = 0;
  for (int a = first; a < last; ++a) {
    double row_sum = 0;
    for (int c = 0; c < p; ++c) {
      const double v = coordinates[static_cast<std::size_t>(a) * stride + c];
      fit_squares += v * v;
      row_sum += v;
    }
    fit_sum += ones[a] * row_sum;
  }
  const double mean_y = y_sums.sum / cells, mean_fit = fit_sum / cells;
  const double var_y = y_sums.squares / cells - mean_y * mean_y, var_fit = fit_squares / cells - mean_fit * mean_fit;
  if (!(var_y > 0) || !(var_fit > 0)) return 0.0;  // a constant table is only centred: no product
  const double covariance = fit_squares / cells - mean_y * mean_fit;
  return covariance * covariance / (var_y * var_fit);
}

// The first of the eigenvalues (in ascending order) from which on each one is `kept`.
template <class Kept>
int first_kept(const Vector<double> &values, Kept kept) {
  int first = static_cast<int>(values.size());
  while (first > 0 && kept(values[static_cast<std::size_t>(first) - 1])) --first;
  return first;
}

// Whether the rank rule certainly keeps the k directions of the m x m cross-product
// table `gram` (of n rows, with trace `trace`) that the pivoted Cholesky decomposition
// took as R'R, R the upper triangle `factor` of the columns `pivot`: whether the smallest
// eigenvalue of their k x k table, which no more than k eigenvalues of gram exceed
// (Cauchy's interlacing), is above the floor. When it is, and the Schur complement of
// the columns left is at or below it, the decomposition's count is the rule's without the
// singular values, which cost many times the decomposition. Two bounds, the cheaper
// first.
//
// Gershgorin's: no eigenvalue is below the least diagonal cell less the magnitudes of
// the rest of its row, which settles columns that are nearly orthogonal (eigenvectors,
// a design's contrasts) in k^2 operations. Then the inverse's: the smallest eigenvalue
// of R'R is 1 / ||R^-1||^2 >= 1 / ||R^-1||_F^2. Z = R^-T by substitution is the inverse
// of a triangle within (k + 1) eps |R| of R, so while ||Z||_F (k + 1) eps ||R||_F <= 1/8
// (||R||_F^2 is at most the trace, up to rounding) ||R^-1||_F is within 8/7 of ||Z||_F,
// and the smallest eigenvalue is above 1 / (4 ||Z||_F^2); R'R lies within (k + 2) eps
// trace of the computed table (the decomposition's backward error). The computed table
// lies within n eps trace of the exact X'X, and a singular value that LAPACK computes
// within m eps trace of the exact one: `room` covers these and the sums' own rounding, so
// a bound above the floor by more than it is above it in every one of these tables, in
// the steps' too.
bool certainly_kept(const Vector<double> &gram, int m, const Vector<int> &pivot, const Vector<double> &factor,
                    int k, int n, double trace, WorkerPool &pool, InterruptPoll &poll) {
  if (k == 0) return true;
  const double eps = std::numeric_limits<double>::epsilon();
  const double room = 4.0 * (n + m + 2) * eps * trace;
  double gershgorin = std::numeric_limits<double>::infinity();
  for (int i = 0; i < k; ++i) {
    const double *row = gram.data() + static_cast<std::size_t>(pivot[static_cast<std::size_t>(i)]) * m;
    double off = 0;
    for (int j = 0; j < k; ++j)
      if (j != i) off += std::fabs(row[pivot[static_cast<std::size_t>(j)]]);
    gershgorin = std::min(gershgorin, row[pivot[static_cast<std::size_t>(i)]] - off);
  }
  if (gershgorin > kSingularValueFloor + room) return true;
  Vector<double> inverse(static_cast<std::size_t>(k) * k, 0.0);
  for (int a = 0; a < k; ++a) inverse[static_cast<std::size_t>(a) * k + a] = 1.0;
  solve_transposed(factor, k, inverse.data(), k, &pool, &poll, true);
  double squares = 0;
  for (double v : inverse) squares += v * v;
  return std::sqrt(squares) * (k + 1) * eps * std::sqrt(trace) <= 0.125 &&
         1.0 / (4.0 * squares) > kSingularValueFloor + room;
}

// Whether no eigenvalue of the symmetric r x r table `left` is above the floor, by
// Gershgorin's disks, at face value: the cells of a Schur complement of directions at
// rounding level are rounding, which the singular values of the whole table would carry
// as well. Once the pivots are exact for the computed table less its backward error,
// the eigenvalues beyond the k pivots are at most those of the Schur complement
// (Weyl's inequality, the pivots' part having rank k).
bool certainly_left(const Vector<double> &left, std::size_t r) {
  for (std::size_t i = 0; i < r; ++i) {
    double disk = 0;
    for (std::size_t j = 0; j < r; ++j) disk += i == j ? left[i * r + j] : std::fabs(left[i * r + j]);
    if (!(disk <= kSingularValueFloor)) return false;
  }
  return true;
}

// The leading rank x rank block of the upper triangle `columns` (column after column, of
// `from` columns): the decomposition of the first `rank` pivots alone.
void keep_leading(Vector<double> &columns, int from, int rank) {
  Vector<double> kept(static_cast<std::size_t>(rank) * rank, 0.0);
  for (int l = 0; l < rank; ++l)
    for (int k = 0; k <= l; ++k)
      kept[static_cast<std::size_t>(l) * rank + k] = columns[static_cast<std::size_t>(l) * from + k];
  columns.swap(kept);
}

}  // namespace
GlobalModel::GlobalModel(const RowTable &x, WorkerPool &pool, InterruptPoll &poll) : rows_(x.rows) {
  const int n = x.rows, m = x.cols;
  const double eps = std::numeric_limits<double>::epsilon();
  if (m < 1) return;
  if (m < n - 1) {
    // X'X, pivoted Cholesky: P'(X'X)P = LL' = R'R; the first `rank` pivots are the
    // columns that span the space, and R^-T X_S' y are the coordinates of the fit.
    Vector<double> gram(static_cast<std::size_t>(m) * m);
    cross_rows(x, x, nullptr, true, gram.data(), &pool, &poll);
    double largest = 0, trace = 0;
    for (int a = 0; a < m; ++a) {
      largest = std::max(largest, gram[static_cast<std::size_t>(a) * m + a]);
      trace += gram[static_cast<std::size_t>(a) * m + a];
    }
    const double tolerance = std::max(kSingularValueFloor, m * eps * largest);
    Vector<int> pivot;
    Vector<double> left;
    rank_ = pivoted_cholesky(gram, m, tolerance, m, pivot, factor_, pool, poll, &left);
    if (!(largest > 0) || !std::isfinite(largest)) {
      rank_ = 0;
      factor_.clear();
    } else {
      // The rank is the rule's, as the steps' generalised inverse decides it. The pivots
      // stand where the bounds make them the rule's count; otherwise the rule counts, and
      // the decomposition keeps its first pivots or takes more (the rest of a table whose
      // singular values pass the floor at rounding level of its largest cannot always
      // be factored: then it keeps those it can take).
      const bool certain = certainly_left(left, static_cast<std::size_t>(m - rank_)) &&
                           certainly_kept(gram, m, pivot, factor_, rank_, n, trace, pool, poll);
      const int ruled = certain ? rank_ : cross_product_rank(gram.data(), m);
      if (ruled < rank_) {
        keep_leading(factor_, rank_, ruled);
        rank_ = ruled;
      } else if (ruled > rank_) {
        rank_ = pivoted_cholesky(gram, m, 0.0, ruled, pivot, factor_, pool, poll);
      }
    }
    pivot.resize(static_cast<std::size_t>(rank_));
    pivot_ = pivot;
    x_ = x;
    triangular_ = true;
    // The coordinates of the column of ones: R^-T times the sums of the chosen columns.
    Vector<double> sums(static_cast<std::size_t>(m), 0.0);
    for (int r = 0; r < n; ++r) {
      const double *row = x.row(r);
      for (int c = 0; c < m; ++c) sums[static_cast<std::size_t>(c)] += row[c];
    }
    ones_.resize(static_cast<std::size_t>(rank_));
    for (int a = 0; a < rank_; ++a) ones_[static_cast<std::size_t>(a)] = sums[static_cast<std::size_t>(pivot_[a])];
    solve_transposed(factor_, rank_, ones_.data(), 1);
  } else {
    // As many columns as rows minus one or more: the eigenvectors of XX' (n x n) with
    // eigenvalues above the tolerance are an orthonormal basis of the space.
    Vector<double> transposed(static_cast<std::size_t>(m) * n), gram(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < m; ++c) transposed[static_cast<std::size_t>(c) * n + r] = x.row(r)[c];
    cross_rows(RowTable{transposed.data(), m, n}, RowTable{transposed.data(), m, n}, nullptr, true, gram.data(),
               &pool, &poll);
    Vector<double> values, vectors;
    symmetric_eigen(gram, n, values, vectors, &pool, &poll);
    // The rank rule, on the eigenvalues that XX' shares with X'X.
    const int first = first_kept(values, counts_as_direction);
    rank_ = n - first;
    basis_.resize(static_cast<std::size_t>(n) * rank_);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < rank_; ++a)
        basis_[static_cast<std::size_t>(r) * rank_ + a] = vectors[static_cast<std::size_t>(first + a) * n + r];
    triangular_ = false;
    // The coordinates of the column of ones, for the sum of the fitted cells.
    ones_.assign(static_cast<std::size_t>(rank_), 0.0);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < rank_; ++a) ones_[static_cast<std::size_t>(a)] += basis_[static_cast<std::size_t>(r) * rank_ + a];
  }
}

double GlobalModel::R2(const RowTable &y, const int *order, double *work, WorkerPool *pool,
                       InterruptPoll *poll) const {
  const int p = y.cols;
  if (rank_ == 0) return 0.0;  // no fit
  double *z = work;
  if (triangular_) {
    // X'y, then the rows of the chosen columns through R^-T.
    double *cross = work + static_cast<std::size_t>(rank_) * p;
    cross_rows(x_, y, order, false, cross, pool, poll);
    for (int a = 0; a < rank_; ++a)
      std::copy(cross + static_cast<std::size_t>(pivot_[a]) * p, cross + static_cast<std::size_t>(pivot_[a] + 1) * p,
                z + static_cast<std::size_t>(a) * p);
    solve_transposed(factor_, rank_, z, p, pool, poll);
  } else {
    cross_rows(RowTable{basis_.data(), rows_, rank_}, y, order, false, z, pool, poll);
  }
  return fit_R2(z, static_cast<std::size_t>(p), 0, rank_, p, ones_.data(), cell_sums(y), static_cast<double>(y.rows) * p);
}

namespace {

// Rows of X_S R^-1 side by side: each row's substitution is a chain of dependent
// subtractions, and kSide rows go through theirs together, each exactly through its own
// chain, so that the chains overlap and fill the vector units. `x` points to the kSide
// rows, `side` receives row l's coordinate b at b kSide + l.
constexpr int kSide = 32;
struct SubstituteSide {
  VARSIFT_INLINE void operator()(const double *columns, int rank, const int *pivot, const double *const *x,
                                 double *side) const {
    for (int a = 0; a < rank; ++a) {
      const double *column = columns + static_cast<std::size_t>(a) * rank;
      double v[kSide];
      for (int l = 0; l < kSide; ++l) v[l] = x[l][pivot[a]];
      for (int b = 0; b < a; ++b) {
        const double *done = side + static_cast<std::size_t>(b) * kSide;
        const double c = column[b];
#pragma GCC unroll 32
        for (int l = 0; l < kSide; ++l) v[l] -= done[l] * c;
      }
      double *out = side + static_cast<std::size_t>(a) * kSide;
      for (int l = 0; l < kSide; ++l) out[l] = v[l] / column[a];
    }
  }
};

}  // namespace

UnsetVector<double> GlobalModel::orthonormal_rows(WorkerPool &pool, InterruptPoll &poll) const {
  if (!triangular_) return UnsetVector<double>(basis_.begin(), basis_.end());
  // Row r of X_S R^-1: forward substitution with the upper triangle R (held column after
  // column, so each step reads its column in order), kSide rows to a work item.
  UnsetVector<double> q(static_cast<std::size_t>(rows_) * rank_);
  const std::size_t k = static_cast<std::size_t>(rank_);
  // One table of coordinates to a thread, made once (each is too large for the heap's
  // small blocks, and the system's fresh pages cost the threads a lock).
  UnsetVector<double> sides(k * kSide * static_cast<std::size_t>(pool.threads()));
  pool.run(
      (rows_ + kSide - 1) / kSide,
      [&](long piece, int slot) {
        const int first = static_cast<int>(piece) * kSide, count = std::min(kSide, rows_ - first);
        double *const side = sides.data() + k * kSide * static_cast<std::size_t>(slot);
        const double *x[kSide];
        for (int l = 0; l < kSide; ++l) x[l] = x_.row(first + std::min(l, count - 1));
        run_widest(SubstituteSide{}, factor_.data(), rank_, pivot_.data(), x, side);
        for (int l = 0; l < count; ++l) {
          double *out = q.data() + static_cast<std::size_t>(first + l) * rank_;
          for (std::size_t a = 0; a < k; ++a) out[a] = side[a * kSide + l];
        }
      },
      poll);
  return q;
}

namespace {

// The statistics of the global test for many permutations at once, by the fast algebra
// of the selection's filters: with orthonormal bases Q of x and Z of the covariates, the
// fit of y_pi needs only W = [Q Z]'y_pi, and the W of a block of permutations is one
// product of the bases' rows, scattered by each permutation, with y. No reference
// arithmetic settles these values: the observed statistic goes through the same
// arithmetic (the unchanged order), so that a permutation that restores the rows reaches
// it, and each permutation's value is computed the same way whichever thread computes
// it, so the p-value does not depend on the number of threads.
class BlockStatistics {
 public:
  BlockStatistics(const GlobalModel &model, const GlobalModel *covariates, const RowTable &y, WorkerPool &pool,
                  InterruptPoll &poll)
      : n_(y.rows), p_(y.cols), rank_(model.rank()), covariate_rank_(covariates ? covariates->rank() : 0),
        z_(rank_ + covariate_rank_), rows_moved_(p_ < z_) {
    UnsetVector<double> q = model.orthonormal_rows(pool, poll);
    if (covariate_rank_ == 0) {
      bases_ = std::move(q);
    } else {
      bases_.resize(static_cast<std::size_t>(n_) * z_);
      const UnsetVector<double> c = covariates->orthonormal_rows(pool, poll);
      for (int r = 0; r < n_; ++r) {
        std::copy_n(q.data() + static_cast<std::size_t>(r) * rank_, rank_, bases_.data() + static_cast<std::size_t>(r) * z_);
        std::copy_n(c.data() + static_cast<std::size_t>(r) * covariate_rank_, covariate_rank_,
                    bases_.data() + static_cast<std::size_t>(r) * z_ + rank_);
      }
    }
    ones_.assign(static_cast<std::size_t>(z_), 0.0);
    for (int r = 0; r < n_; ++r) {
      const double *row = bases_.data() + static_cast<std::size_t>(r) * z_;
      for (int a = 0; a < z_; ++a) ones_[static_cast<std::size_t>(a)] += row[a];
    }
    y_rows_.resize(static_cast<std::size_t>(n_));
    for (int r = 0; r < n_; ++r) y_rows_[static_cast<std::size_t>(r)] = y.row(r);
    if (rows_moved_) {
      // y narrower than the bases: its rows are moved, the bases packed once, a strip of
      // tiles to a thread.
      Vector<const double *> basis_rows(static_cast<std::size_t>(n_));
      for (int r = 0; r < n_; ++r) basis_rows[static_cast<std::size_t>(r)] = bases_.data() + static_cast<std::size_t>(r) * z_;
      packed_.resize(packed_tiles_doubles(n_, z_));
      const int tiles = (z_ + kTileRows - 1) / kTileRows;
      pool.run(
          tiles,
          [&](long tile, int) {
            const int first = static_cast<int>(tile) * kTileRows;
            pack_tiles(basis_rows.data(), std::min(kTileRows, z_ - first), n_,
                       packed_.data() + packed_tiles_doubles(n_, first), first);
          },
          poll);
    } else {
      packed_.resize(packed_panels_doubles(n_, p_));
      pack_panels(y_rows_.data(), p_, n_, packed_.data());
    }
    sums_ = cell_sums(y);
  }

  // Permutations to a work item, as for the step tests: by the width of the table whose
  // rows the permutations move.
  int block(long nperm, int threads) const {
    return rows_moved_ ? permuted_per_item(p_, nperm, threads) : permutations_per_item(z_, nperm, threads);
  }
  std::size_t scratch_doubles(int block) const {
    return (rows_moved_ ? permuted_cross_doubles(p_, block) : scattered_cross_doubles(z_, block, n_)) +
           static_cast<std::size_t>(z_) * block * p_;
  }

  // The partial R squared of y with its rows in one order, the bases' tiles shared among
  // the threads: each cell of the product is the same double whoever computes it, so
  // this is the value R2() gives.
  double R2_shared(const int *order, WorkerPool &pool, InterruptPoll &poll) const {
    constexpr int kGroupTiles = 8;
    const int groups = (z_ + kGroupTiles * kTileRows - 1) / (kGroupTiles * kTileRows);
    if (!rows_moved_ || groups < 2 || pool.started() < 2) {
      Vector<double> scratch(scratch_doubles(1));
      double value = 0;
      R2(order, 1, scratch.data(), &value);
      return value;
    }
    UnsetVector<double> product(static_cast<std::size_t>(z_) * p_);
    UnsetVector<double> scratch(permuted_cross_doubles(p_, 1) * static_cast<std::size_t>(pool.threads()));
    pool.run(
        groups,
        [&](long group, int slot) {
          const int first = static_cast<int>(group) * kGroupTiles * kTileRows;
          permuted_cross(packed_.data() + packed_tiles_doubles(n_, first), std::min(kGroupTiles * kTileRows, z_ - first),
                         y_rows_.data(), p_, order, 1, n_, product.data() + static_cast<std::size_t>(first) * p_,
                         static_cast<std::size_t>(p_),
                         scratch.data() + permuted_cross_doubles(p_, 1) * static_cast<std::size_t>(slot));
        },
        poll);
    return partial_R2(product.data(), static_cast<std::size_t>(p_));
  }

  // The partial R squared of y with its rows in each of `count` orders (0-based, n each).
  void R2(const int *orders, int count, double *scratch, double *out) const {
    const int n = n_, z = z_, width = z * count;
    if (rows_moved_) {
      // W_t = bases'y_t, t's cells at columns t p .. of the product's rows.
      double *product = scratch + permuted_cross_doubles(p_, count);
      const std::size_t stride = static_cast<std::size_t>(p_) * count;
      permuted_cross(packed_.data(), z, y_rows_.data(), p_, orders, count, n, product, stride, scratch);
      for (int t = 0; t < count; ++t) out[t] = partial_R2(product + static_cast<std::size_t>(t) * p_, stride);
      return;
    }
    double *tiles = scratch, *product = tiles + scattered_cross_doubles(z, count, n);
    // Row s of the bases goes where row s of y goes: W = (bases scattered)'y = bases'y_pi.
    if (width > 0)
      scattered_cross(bases_.data(), z, orders, count, packed_.data(), p_, n, product, static_cast<std::size_t>(p_),
                      tiles);
    for (int t = 0; t < count; ++t)
      out[t] = partial_R2(product + static_cast<std::size_t>(t) * z * p_, static_cast<std::size_t>(p_));
  }

 private:
  // The partial R squared from W = [Q Z]'y_pi (z rows of p at `stride`): the table R
  // squared of y_pi and its fit on each basis, from their rows of W, as GlobalModel::R2
  // forms it.
  double partial_R2(const double *W, std::size_t stride) const {
    const double cells = static_cast<double>(n_) * p_;
    const double fit = fit_R2(W, stride, 0, rank_, p_, ones_.data(), sums_, cells);
    const double share = covariate_rank_ > 0 ? fit_R2(W, stride, rank_, z_, p_, ones_.data(), sums_, cells) : 0.0;
    return fit / (1.0 - share);
  }

  int n_, p_, rank_, covariate_rank_, z_;
  bool rows_moved_;
  UnsetVector<double> bases_, packed_;  // packed_: the bases in tiles, or y in panels
  Vector<double> ones_;
  Vector<const double *> y_rows_;
  CellSums sums_;
};

}  // namespace

Vector<double> row_space_coordinates(const double *columns, int n, int p, int &rank, WorkerPool &pool,
                                     InterruptPoll &poll, const RowPreparation *prepared) {
  // Column after column, Y is its transpose row after row: YY' is a cross-product of rows.
  const RowTable transposed{columns, p, n};
  Vector<double> gram(static_cast<std::size_t>(n) * n);
  if (prepared != nullptr) prepared_gram(transposed, *prepared, gram.data(), &pool, &poll);
  else cross_rows(transposed, transposed, nullptr, true, gram.data(), &pool, &poll);
  // YY' = LL' by the pivoted Cholesky decomposition, L = the pivots' rows of R side by
  // side, n x rank (at most min(n, p): the rank of YY'). Pivots stop once every diagonal left is at rounding level of the
  // largest, twice what the table and its decomposition carry: a cell of the computed
  // YY' is within p eps of the product of its rows' norms, and the decomposition adds
  // about (n + 1) eps of its diagonals, so a response of lower rank stops at its rank;
  // a direction whose sum of squares is below that is no more than the table's own
  // rounding.
  double largest = 0;
  for (int r = 0; r < n; ++r) largest = std::max(largest, gram[static_cast<std::size_t>(r) * n + r]);
  rank = 0;
  if (!(largest > 0) || !std::isfinite(largest)) return Vector<double>();  // no variance
  const double tolerance = 2.0 * (static_cast<double>(n) + p + 1) * std::numeric_limits<double>::epsilon() * largest;
  Vector<int> pivot;
  Vector<double> unused, factor;
  rank = pivoted_cholesky(gram, n, tolerance, std::min(n, p), pivot, unused, pool, poll, nullptr, &factor);
  return factor;
}

GlobalTest global_test(const GlobalModel &model, const RowTable &y, int nperm, WorkerPool &pool,
                       InterruptPoll &poll, const GlobalModel *covariates, double exact_fit, RowOrders *orders) {
  GlobalTest t;
  const int n = y.rows;
  t.rank = model.rank();
  t.df2 = residual_df(n, t.rank, covariates ? covariates->rank() : 0);
  const auto F_of = [&](double R2) { return (R2 / t.rank) / ((1.0 - R2) / t.df2); };
  // y is orthogonal to the covariates, but a shuffle of its rows is not: the share of
  // the shuffled y that the covariates explain comes out of its variance (x is
  // orthogonal to them, so its fit is unchanged). Without covariates that share is 0
  // and the R squared is the table R squared as it stands.
  const std::size_t x_work = model.work_doubles(y.cols);
  const std::size_t z_work = covariates ? covariates->work_doubles(y.cols) : 0;
  const auto partial_R2 = [&](const int *order, double *work, WorkerPool *on, InterruptPoll *polled) {
    const double fit = model.R2(y, order, work, on, polled);
    const double covariate_share = covariates ? covariates->R2(y, order, work + x_work, on, polled) : 0.0;
    return fit / (1.0 - covariate_share);
  };
  Vector<double> observed_work(x_work + z_work);
  t.R2 = partial_R2(nullptr, observed_work.data(), &pool, &poll);
  t.F = F_of(t.R2);
  // A saturated model, or one that reproduces y, leaves nothing to test: no draws.
  if (nperm <= 0 || t.df2 < 1 || 1.0 - t.R2 <= exact_fit) return t;

  const BlockStatistics statistics(model, covariates, y, pool, poll);
  const int block = statistics.block(nperm, pool.threads());
  // The observed statistic by the same arithmetic as the permuted ones.
  double observed_F = 0;
  {
    Vector<int> unchanged(static_cast<std::size_t>(n));
    std::iota(unchanged.begin(), unchanged.end(), 0);
    observed_F = F_of(statistics.R2_shared(unchanged.data(), pool, poll));
  }
  const double threshold = reaching_threshold(observed_F);
  const long blocks = (static_cast<long>(nperm) + block - 1) / block;
  const int buffers = static_cast<int>(std::min<long>(blocks, 2L * pool.threads() + 2));
  // The row orders: free shuffles unless the test was given a source.
  IndexShuffles own(n, nperm);
  RowOrders &source = orders != nullptr ? *orders : own;
  source.start();
  Vector<int> block_orders(static_cast<std::size_t>(buffers) * block * n);
  // (Each thread's scratch is first touched by that thread.)
  Vector<UnsetVector<double>> scratch(static_cast<std::size_t>(pool.threads()));
  for (auto &s : scratch) s.resize(statistics.scratch_doubles(block));
  Vector<long> counts(static_cast<std::size_t>(pool.threads()), 0);  // by thread
  const auto in_block = [&](long b) { return static_cast<int>(std::min<long>(block, nperm - b * block)); };
  pool.pipeline(
      blocks, buffers,
      [&](long b, int buffer) {
        int *out = block_orders.data() + static_cast<std::size_t>(buffer) * block * n;
        for (int k = 0; k < in_block(b); ++k) source.next(out + static_cast<std::size_t>(k) * n);
      },
      [&](long b, int buffer, int slot) {
        const int *in = block_orders.data() + static_cast<std::size_t>(buffer) * block * n;
        Vector<double> R2(static_cast<std::size_t>(in_block(b)));
        statistics.R2(in, in_block(b), scratch[static_cast<std::size_t>(slot)].data(), R2.data());
        long count = 0;
        for (double r2 : R2)
          if (F_of(r2) >= threshold) ++count;  // ties count, NaN never does
        counts[static_cast<std::size_t>(slot)] += count;
      },
      poll);
  for (long c : counts) t.exceedances += c;
  // A statistic that is not a number is no evidence against the covariates alone.
  t.pvalue = std::isnan(observed_F) ? 1.0 : (t.exceedances + 1.0) / (nperm + 1.0);
  return t;
}

}  // namespace varsift
