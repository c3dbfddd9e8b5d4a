// Table kernels.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "lanes.h"
#include "products.h"

namespace varsift {

#ifdef VARSIFT_TEST_SEAMS
namespace seams {
std::atomic<long> allocations_made{0};
long fail_allocation_number = 0;
bool portable_kernels = false;
bool narrow_tiles = false;
Vector<double> *permuted_F = nullptr;
std::atomic<int> live_workers{0};
bool reference_arithmetic = false;
double thread_work = 1e6;
std::atomic<long> workers_started{0};
double filter_bound_scale = 1.0;
double tie_tolerance_scale = 1.0;
bool poll_every_tick = false;
}  // namespace seams
#endif

namespace {
// Whether the native tests make this allocation fail (the k-th of the run).
bool allocation_refused() {
#ifdef VARSIFT_TEST_SEAMS
  return ++seams::allocations_made == seams::fail_allocation_number;
#else
  return false;
#endif
}
}  // namespace

void *obtain_zeroed(std::size_t count, std::size_t size) {
  if (allocation_refused()) return nullptr;
  return std::calloc(count, size);
}

void *obtain_unfilled(std::size_t count, std::size_t size) {
  if (allocation_refused()) return nullptr;
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  return std::malloc(count * size);
}

void out_of_memory(const char *what, long rows, long cols) {
  throw Failure(formatted("memory ran out while allocating %s of %ld x %ld", what, rows, cols));
}

// ---------------------------------------------------------------- storage

// The row pointers and every row in one block, each row cols + 1 cells as taballoc makes
// them: a table of n rows costs one allocation instead of n + 2. (A Table is never given
// to freetab.)
Table::Table(int rows, int cols) {
  const std::size_t row_count = static_cast<std::size_t>(std::max(rows, 1)) + 1, width = static_cast<std::size_t>(cols) + 1;
  const std::size_t pointers = (row_count * sizeof(double *) + sizeof(double) - 1) / sizeof(double);
  auto *block = static_cast<double *>(obtain_zeroed(pointers + row_count * width, sizeof(double)));
  if (block == nullptr) out_of_memory("a table", rows, cols);
  tab t = reinterpret_cast<tab>(block);
  for (std::size_t i = 0; i < row_count; ++i) t[i] = block + pointers + i * width;
  t[0][0] = rows;
  t[1][0] = cols;
  t_ = t;
}

Table::~Table() { std::free(t_); }

Table &Table::operator=(Table &&other) noexcept {
  if (this != &other) {
    std::free(t_);
    t_ = std::exchange(other.t_, nullptr);
  }
  return *this;
}

IntVector::IntVector(int n) {
  vecintalloc(&v_, n);
  if (v_ == nullptr) out_of_memory("an integer vector", 1, n);
}

IntVector::~IntVector() {
  if (v_ != nullptr) freeintvec(v_);
}

// ---------------------------------------------------------------- kernels
//
// Each cell of a product is a running sum that starts at zero and adds its terms in
// ascending k; the standardisation and R squared sums run over the cells column by
// column in one running double. Those orders are kept exactly. What the kernels
// change is only how many cells are worked on at once: four neighbouring cells of a
// row share one vector register, a block of rows and columns keeps its sums in
// registers for the whole k loop, and sums that belong to different tables run side
// by side. Every lane is an IEEE double rounded after each multiplication and each
// addition (the build forbids contracting them into fused multiply-adds, and the
// wide path is compiled for AVX2 without FMA), so the results are those of the
// plain loops, bit for bit, on every machine.


namespace {

// ------------------------------------------------ standardisation and R squared
//
// The sums run column by column, each over rows 1..rows in order; four rows of a
// column are read into one vector so that the subtractions and divisions feeding a
// sum proceed four at a time while the sum itself adds one cell after the other.

// Calls four(i, j) for rows i..i+3 and one(i, j) for single rows, in column order.
template <class Four, class One>
VARSIFT_INLINE void in_column_order(int rows, int cols, const Four &four, const One &one) {
  for (int j = 1; j <= cols; ++j) {
    int i = 1;
    for (; i + 3 <= rows; i += 4) four(i, j);
    for (; i <= rows; ++i) one(i, j);
  }
}

// Mean and standard deviation of a whole table, as whole-table standardisation uses them.
struct Scale {
  double mean = 0.0, sd = 1.0;
  VARSIFT_INLINE double of(double x) const { return (x - mean) / sd; }
  VARSIFT_INLINE void standardise(Lanes &x) const { x = (x - mean) / sd; }
};

// The standard deviations about the means already in s, of up to three tables of one
// shape, their sums side by side. Each squared deviation is divided by the cell count
// before it is added.
template <int T>
VARSIFT_INLINE void spreads_of(ConstTab const (&t)[T], int rows, int cols, Scale (&s)[T]) {
  const double cells = rows * cols;
  double variance[T] = {};
  in_column_order(
      rows, cols,
      [&](int i, int j) __attribute__((always_inline)) {
        #pragma GCC unroll 8
        for (int n = 0; n < T; ++n) {
          Lanes deviation;
          column_lanes(deviation, t[n], i, j);
          deviation = deviation - s[n].mean;
          add_in_order(variance[n], deviation * deviation / cells);
        }
      },
      [&](int i, int j) __attribute__((always_inline)) {
        #pragma GCC unroll 8
        for (int n = 0; n < T; ++n) {
          const double deviation = t[n][i][j] - s[n].mean;
          variance[n] += deviation * deviation / cells;
        }
      });
  // A constant table is only centred; a NaN variance keeps its NaN.
  #pragma GCC unroll 8
  for (int n = 0; n < T; ++n) s[n].sd = variance[n] <= 0.0 ? 1.0 : std::sqrt(variance[n]);
}

// Both passes of whole-table standardisation over up to three tables of one shape.
template <int T>
VARSIFT_INLINE void scales_of(ConstTab const (&t)[T], int rows, int cols, Scale (&s)[T]) {
  const double cells = rows * cols;
  // Plain additions read their cells straight from memory; only the passes that
  // divide gain from vectors.
  double sum[T] = {};
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) {
      #pragma GCC unroll 8
      for (int n = 0; n < T; ++n) sum[n] += t[n][i][j];
    }
  #pragma GCC unroll 8
  for (int n = 0; n < T; ++n) s[n].mean = sum[n] / cells;
  spreads_of(t, rows, cols, s);
}

VARSIFT_INLINE double squared_mean(double sum, int rows, int cols) {
  const double mean_product = sum / (rows * cols);
  return mean_product * mean_product;
}

struct Standardise {
  VARSIFT_INLINE void operator()(tab t) const {
    const int rows = rows_of(t), cols = cols_of(t);
    if (cols <= 0) return;
    ConstTab tables[1] = {t};
    Scale s[1];
    scales_of(tables, rows, cols, s);
    const double mean = s[0].mean, sd = s[0].sd;
    for (int i = 1; i <= rows; ++i) {
      double *row = t[i];
      int j = 1;
      for (; j + 3 <= cols; j += 4) {
        Lanes cells;
        load_lanes(cells, &row[j]);
        store_lanes(&row[j], (cells - mean) / sd);
      }
      for (; j <= cols; ++j) row[j] = (row[j] - mean) / sd;
    }
  }
};

// Standardises a and b (of one shape) and sums their products; the cells are written
// in the pass that forms the sum.
VARSIFT_INLINE double standardised_cross_sum(tab a, tab b, const Scale &sa, const Scale &sb, int rows, int cols) {
  double sum = 0.0;
  in_column_order(
      rows, cols,
      [&](int i, int j) __attribute__((always_inline)) {
        Lanes x, y;
        column_lanes(x, a, i, j);
        column_lanes(y, b, i, j);
        sa.standardise(x);
        sb.standardise(y);
        store_column_lanes(a, i, j, x);
        store_column_lanes(b, i, j, y);
        add_in_order(sum, x * y);
      },
      [&](int i, int j) __attribute__((always_inline)) {
        const double x = sa.of(a[i][j]), y = sb.of(b[i][j]);
        a[i][j] = x;
        b[i][j] = y;
        sum += x * y;
      });
  return sum;
}

struct TableR2 {
  VARSIFT_INLINE double operator()(tab a, tab b) const {
    const int rows = rows_of(a), cols = cols_of(a);
    if (cols <= 0 || rows_of(b) != rows || cols_of(b) != cols) {
      // Tables of different shapes are standardised one by one, each over its own cells.
      Standardise{}(a);
      Standardise{}(b);
      double sum = 0.0;
      for (int j = 1; j <= cols; ++j)
        for (int i = 1; i <= rows; ++i) sum += a[i][j] * b[i][j];
      return squared_mean(sum, rows, cols);
    }
    ConstTab tables[2] = {a, b};
    Scale s[2];
    scales_of(tables, rows, cols, s);
    return squared_mean(standardised_cross_sum(a, b, s[0], s[1], rows, cols), rows, cols);
  }
};

struct PermutedR2Pair {
  VARSIFT_INLINE void operator()(tab y, tab fit_red, tab fit_full, double *R2red, double *R2full) const {
    const int rows = rows_of(y), cols = cols_of(y);
    // The response and both fits are standardised over their own cells: the three pairs
    // of sums run side by side. The reduced R squared standardises the response a
    // second time, and the full one uses that twice-standardised response.
    ConstTab tables[3] = {y, fit_red, fit_full};
    Scale s[3];
    scales_of(tables, rows, cols, s);
    const Scale &sy = s[0], &sred = s[1], &sfull = s[2];
    double cross = 0.0, sum_again = 0.0;
    in_column_order(
        rows, cols,
        [&](int i, int j) __attribute__((always_inline)) {
          Lanes once, full, red;
          column_lanes(once, y, i, j);
          column_lanes(full, fit_full, i, j);
          column_lanes(red, fit_red, i, j);
          sy.standardise(once);
          sfull.standardise(full);
          sred.standardise(red);
          store_column_lanes(y, i, j, once);
          store_column_lanes(fit_full, i, j, full);
          add_in_order(cross, once * red);
          add_in_order(sum_again, once);
        },
        [&](int i, int j) __attribute__((always_inline)) {
          const double once = sy.of(y[i][j]);
          y[i][j] = once;
          fit_full[i][j] = sfull.of(fit_full[i][j]);
          cross += once * sred.of(fit_red[i][j]);
          sum_again += once;
        });
    *R2red = squared_mean(cross, rows, cols);

    // The standardisation of the once-standardised response, for the full R squared.
    ConstTab response[1] = {y};
    Scale again[1];
    again[0].mean = sum_again / (rows * cols);
    spreads_of(response, rows, cols, again);
    cross = 0.0;
    in_column_order(
        rows, cols,
        [&](int i, int j) __attribute__((always_inline)) {
          Lanes twice, full;
          column_lanes(twice, y, i, j);
          column_lanes(full, fit_full, i, j);
          again[0].standardise(twice);
          add_in_order(cross, twice * full);
        },
        [&](int i, int j) __attribute__((always_inline)) { cross += again[0].of(y[i][j]) * fit_full[i][j]; });
    *R2full = squared_mean(cross, rows, cols);
  }
};

struct WholeTableScale {
  VARSIFT_INLINE void operator()(ConstTab t, double *mean, double *sd) const {
    ConstTab tables[1] = {t};
    Scale s[1];
    scales_of(tables, rows_of(t), cols_of(t), s);
    *mean = s[0].mean;
    *sd = s[0].sd;
  }
};

}  // namespace


void select_columns(ConstTab s, tab d, const int *v) {
  const int rows = rows_of(s), cols = cols_of(d);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) d[i][j] = s[i][v[j]];
}

void standardise(tab t) { run(Standardise{}, t); }
void whole_table_scale(ConstTab t, double *mean, double *sd) { run(WholeTableScale{}, t, mean, sd); }
double table_R2(tab a, tab b) { return run(TableR2{}, a, b); }

void permuted_R2_pair(tab y, tab fit_red, tab fit_full, double *R2red, double *R2full) {
  if (cols_of(y) <= 0) {
    *R2red = table_R2(y, fit_red);
    *R2full = table_R2(y, fit_full);
    return;
  }
  run(PermutedR2Pair{}, y, fit_red, fit_full, R2red, R2full);
}

double adjusted_R2(double R2, int n, int k) {
  return 1.0 - ((1.0 - R2) * (n - 1)) / (n - k - 1);
}

double partial_F(double R2red, double R2full, int df1, int n, int k) {
  return ((R2full - R2red) / df1) / ((1.0 - R2full) / (n - k - df1));
}

// ---------------------------------------------------------------- randomness

int draw_int15() { return int15_of(host::uniform()); }

int shuffle_partner(int i) { return shuffle_partner_of(host::uniform(), i); }

void shuffle_rows(tab t) {
  const int rows = rows_of(t), cols = cols_of(t);
  for (int i = rows; i >= 2; --i) {
    const int j = shuffle_partner(i);
    // Rows are exchanged by content, so the header cell in row 1 stays put.
    if (j != i)
      for (int c = 1; c <= cols; ++c) std::swap(t[i][c], t[j][c]);
  }
}

}  // namespace varsift

// ---------------------------------------------------------------- exported

using namespace varsift;

extern "C" {

void taballoc(tab *handle, int r, int c) {
  tab rows = static_cast<tab>(obtain_zeroed(static_cast<std::size_t>(r) + 1, sizeof(double *)));
  *handle = rows;
  if (rows == nullptr) return;
  for (int i = 0; i <= r; ++i) {
    rows[i] = static_cast<double *>(obtain_zeroed(static_cast<std::size_t>(c) + 1, sizeof(double)));
    if (rows[i] == nullptr) return;  // the caller sees the rows obtained so far, no header
  }
  rows[0][0] = r;
  rows[1][0] = c;
}

void freetab(tab t) {
  const int rows = rows_of(t);
  for (int i = 0; i <= rows; ++i) std::free(t[i]);
  std::free(t);
}

void vecintalloc(intvec *handle, int n) {
  intvec v = static_cast<intvec>(obtain_zeroed(static_cast<std::size_t>(n) + 1, sizeof(int)));
  *handle = v;
  if (v != nullptr) v[0] = n;
}

void freeintvec(intvec v) { std::free(v); }

void prodmatABC(tab a, tab b, tab c) { multiply(a, b, c); }
void prodmatAtAB(tab a, tab b) { cross_product(a, b); }
void prodmatAAtB(tab a, tab b) { outer_product(a, b); }
void constnewX(tab s, tab d, intvec v) { select_columns(s, d, v); }

void tabstandar(tab t) { standardise(t); }
double calcR2(tab a, tab b) { return table_R2(a, b); }
double calcR2adj(double R2, int n, int k) { return adjusted_R2(R2, n, k); }
double calcF(double R2red, double R2full, int df1, int n, int k) {
  return partial_F(R2red, R2full, df1, n, k);
}

double alea(void) {
  host::RandomScope generator;
  return draw_int15() / 32767.0;
}

void aleapermutmat(tab t) {
  host::RandomScope generator;
  shuffle_rows(t);
}

}  // extern "C"
