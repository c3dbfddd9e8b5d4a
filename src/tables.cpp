// Table kernels.
#include "tables.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"

namespace varsift {

#ifdef VARSIFT_TEST_SEAMS
namespace seams {
long allocations_made = 0;
// Compared with a count that starts at 1 on the first allocation, so 0 lets every request through
// and 3 makes the third one return null.
long fail_allocation_number = 0;
}  // namespace seams
#endif

// A null return is the caller's to handle. The zero fill matters beyond clean cells:
// release_partial finds the end of a half-built table by its null row pointers.
void *obtain_zeroed(std::size_t count, std::size_t size) {
#ifdef VARSIFT_TEST_SEAMS
  if (++seams::allocations_made == seams::fail_allocation_number) return nullptr;
#endif
  return std::calloc(count, size);
}

namespace {

[[noreturn]] void out_of_memory(const char *what, long rows, long cols) {
  throw Failure("memory ran out while allocating " + std::string(what) + " of " +
                std::to_string(rows) + " x " + std::to_string(cols));
}

// Gives back a tab whose rows were obtained in order up to the first null entry.
void release_partial(tab t, int rows) {
  // A table has rows + 1 pointers, entry 0 being the header row, hence the inclusive bound.
  for (int i = 0; i <= rows && t[i] != nullptr; ++i) std::free(t[i]);
  std::free(t);
}

}  // namespace

// ---------------------------------------------------------------- storage

Table::Table(int rows, int cols) {
  tab t = nullptr;
  taballoc(&t, rows, cols);
  if (t == nullptr) out_of_memory("a table", rows, cols);
  // taballoc stops at the first row it cannot obtain, so the last row tells.
  if (t[rows] == nullptr) {
    // freetab cannot be used here: it takes the row count from the header, which taballoc writes
    // only after the last row is obtained.
    release_partial(t, rows);
    out_of_memory("a table", rows, cols);
  }
  // Stored only once the table is complete, because a constructor that throws never gets its
  // destructor run.
  t_ = t;
}

Table::~Table() {
  if (t_ != nullptr) freetab(t_);
}

Table &Table::operator=(Table &&other) noexcept {
  if (this != &other) {
    if (t_ != nullptr) freetab(t_);
    // Leaving the source null keeps its destructor from freeing the rows a second time.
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

DoubleBlock::DoubleBlock(std::size_t count)
    : p_(static_cast<double *>(obtain_zeroed(count, sizeof(double)))) {
  if (p_ == nullptr) out_of_memory("a work block", 1, static_cast<long>(count));
}

DoubleBlock::~DoubleBlock() { std::free(p_); }

// ---------------------------------------------------------------- products

void multiply(ConstTab a, ConstTab b, tab c) {
  // c must be a different table from a and b, since its cells are written while theirs are still
  // being read.
  const int rows = rows_of(a), inner = cols_of(a), cols = cols_of(b);
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= inner; ++k) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
  }
}

void cross_product(ConstTab a, tab b) {
  const int rows = rows_of(a), cols = cols_of(a);
  for (int i = 1; i <= cols; ++i) {
    // Only the upper triangle is summed and then mirrored, so b is symmetric to the last bit. b
    // must not be a.
    for (int j = i; j <= cols; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= rows; ++k) sum += a[k][i] * a[k][j];
      b[i][j] = sum;
      b[j][i] = sum;
    }
  }
}

// With no columns in a, every sum is empty and b becomes all zeros; invert_through_svd relies on
// this when it keeps no singular value.
void outer_product(ConstTab a, tab b) {
  const int rows = rows_of(a), cols = cols_of(a);
  for (int i = 1; i <= rows; ++i) {
    for (int j = i; j <= rows; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= cols; ++k) sum += a[i][k] * a[j][k];
      b[i][j] = sum;
      b[j][i] = sum;
    }
  }
}

// The width of d decides how many entries of v are read, so v may be longer: the driver passes its
// full-length selection with a d of i columns. Entries of v are column numbers from 1.
void select_columns(ConstTab s, tab d, const int *v) {
  const int rows = rows_of(s), cols = cols_of(d);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) d[i][j] = s[i][v[j]];
}

// ---------------------------------------------------------------- statistics

void standardise(tab t) {
  const int rows = rows_of(t), cols = cols_of(t);
  if (cols <= 0) return;
  const int cells = rows * cols;
  // Column by column, in one running sum: the order is part of the definition.
  double sum = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) sum += t[i][j];
  const double mean = sum / cells;
  // Each squared deviation is divided by the cell count before it is added.
  double variance = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) {
      const double deviation = t[i][j] - mean;
      // The divisor is the full cell count, not one less: cells 1 and 3 have mean 2 and variance
      // 0.5 + 0.5 = 1, and become -1 and 1.
      variance += deviation * deviation / cells;
    }
  // A constant table is only centred; a NaN variance keeps its NaN.
  const double sd = variance <= 0.0 ? 1.0 : std::sqrt(variance);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) t[i][j] = (t[i][j] - mean) / sd;
}

// Squared correlation over all cells taken as one series. Both arguments are left standardised, so
// a caller that needs the original values must keep a copy.
double table_R2(tab a, tab b) {
  const int rows = rows_of(a), cols = cols_of(a);
  standardise(a);
  standardise(b);
  double sum = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) sum += a[i][j] * b[i][j];
  const double mean_product = sum / (rows * cols);
  return mean_product * mean_product;
}

// R2 = 0.5 with n = 10 and k = 3 gives 1 - 0.5 * 9 / 6 = 0.25. The divisor reaches zero at k = n -
// 1.
double adjusted_R2(double R2, int n, int k) {
  return 1.0 - ((1.0 - R2) * (n - 1)) / (n - k - 1);
}

// The driver's k already counts the variable under test, so with df1 = 1 the residual degrees of
// freedom are n - k - 1. For example, 0.2 rising to 0.5 with n = 13 and k = 2 gives 0.3 / (0.5 /
// 10) = 6.
double partial_F(double R2red, double R2full, int df1, int n, int k) {
  return ((R2full - R2red) / df1) / ((1.0 - R2full) / (n - k - df1));
}

// ---------------------------------------------------------------- randomness

int draw_int15() {
  const int r = static_cast<int>(std::floor(host::uniform() * 32768.0));
  // Keeps the result in 0..32767 even if the uniform draw were to come out as 1.
  return r > 32767 ? 32767 : r;
}

// Fisher-Yates from the last row down, one draw per step even when a row stays in place, so a
// table of r rows uses r - 1 draws. It opens no RandomScope itself; aleapermutmat does so around
// it.
void shuffle_rows(tab t) {
  const int rows = rows_of(t), cols = cols_of(t);
  for (int i = rows; i >= 2; --i) {
    const double u = draw_int15() / 32767.0;
    // With i = 4, a draw of 16384 gives 3.00006, hence row 3, while 32767 gives 5 and is cut back
    // to 4.
    int j = static_cast<int>(u * i + 1);
    if (j > i) j = i;  // reached only by the draw 32767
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
    // The extra cell is column 0, so even a table with no columns has room for its header.
    rows[i] = static_cast<double *>(obtain_zeroed(static_cast<std::size_t>(c) + 1, sizeof(double)));
    if (rows[i] == nullptr) return;  // the caller sees the rows obtained so far, no header
  }
  rows[0][0] = r;
  // The column count sits in row 1, so a table needs at least one row.
  rows[1][0] = c;
}

void freetab(tab t) {
  // Read before the loop, whose first pass frees the row that holds the count.
  const int rows = rows_of(t);
  for (int i = 0; i <= rows; ++i) std::free(t[i]);
  std::free(t);
}

void vecintalloc(intvec *handle, int n) {
  intvec v = static_cast<intvec>(obtain_zeroed(static_cast<std::size_t>(n) + 1, sizeof(int)));
  *handle = v;
  // Elements run from 1 to n and start at zero; cell 0 holds the length.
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
  // Dividing by 32767 makes both 0 and 1 possible results.
  return draw_int15() / 32767.0;
}

void aleapermutmat(tab t) {
  host::RandomScope generator;
  shuffle_rows(t);
}

}  // extern "C"
