// Table kernels: storage of tabs and intvecs, products, column selection,
// whole-table standardisation, the fit statistics and the row shuffle.
#ifndef VARSIFT_TABLES_H
#define VARSIFT_TABLES_H

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include "containers.h"

#include "constants.h"
#include "host.h"
#include "seams.h"
#include "varsift.h"

namespace varsift {

// A read-only view of a tab. The exported interface takes plain tabs; inside the
// library, tables that are only read are passed in this form.
using ConstTab = const double *const *;

// Header cells hold the dimensions as doubles; reading converts by truncation.
inline int rows_of(ConstTab t) { return static_cast<int>(t[0][0]); }
inline int cols_of(ConstTab t) { return static_cast<int>(t[1][0]); }

// Every block of the library comes from here: calloc, zero-filled, or for scratch that
// is written before it is read, malloc. The native tests build with VARSIFT_TEST_SEAMS
// to make the k-th call of either fail.
void *obtain_zeroed(std::size_t count, std::size_t size);
void *obtain_unfilled(std::size_t count, std::size_t size);


// Owner of one tab: allocated zero-filled with its header written, released on
// destruction. Throws Failure when memory runs out, after giving back what it got.
class Table {
 public:
  Table() = default;
  Table(int rows, int cols);
  ~Table();
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
  Table(Table &&other) noexcept : t_(std::exchange(other.t_, nullptr)) {}
  Table &operator=(Table &&other) noexcept;

  tab get() const { return t_; }
  operator tab() const { return t_; }
  double *operator[](int row) const { return t_[row]; }

 private:
  tab t_ = nullptr;
};

// Owner of one intvec, zero-filled with its length in cell 0.
class IntVector {
 public:
  explicit IntVector(int n);
  ~IntVector();
  IntVector(const IntVector &) = delete;
  IntVector &operator=(const IntVector &) = delete;

  intvec get() const { return v_; }
  operator intvec() const { return v_; }
  int &operator[](int i) const { return v_[i]; }

 private:
  intvec v_ = nullptr;
};

// Owner of a plain zero-filled block of doubles or ints (LAPACK's column-major work
// arrays, the kernels' scratch storage, row orders), or of one left unfilled for
// scratch that its users write before they read (a block of a few hundred kilobytes
// costs more to zero than the products that use it on a small call).
[[noreturn]] void out_of_memory(const char *what, long rows, long cols);

struct Unfilled {};
constexpr Unfilled kUnfilled{};

template <class T>
class Block {
 public:
  Block() = default;
  // An empty block still holds one cell, so that its address never comes back null.
  explicit Block(std::size_t count)
      : p_(static_cast<T *>(obtain_zeroed(count > 0 ? count : 1, sizeof(T)))), count_(count) {
    if (p_ == nullptr) out_of_memory("a work block", 1, static_cast<long>(count));
  }
  Block(Unfilled, std::size_t count)
      : p_(static_cast<T *>(obtain_unfilled(count > 0 ? count : 1, sizeof(T)))), count_(count) {
    if (p_ == nullptr) out_of_memory("a work block", 1, static_cast<long>(count));
  }
  ~Block() { std::free(p_); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  Block(Block &&other) noexcept : p_(std::exchange(other.p_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  Block &operator=(Block &&other) noexcept {
    if (this != &other) {
      std::free(p_);
      p_ = std::exchange(other.p_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }

  T *data() const { return p_; }
  std::size_t size() const { return count_; }
  T &operator[](std::size_t i) const { return p_[i]; }

 private:
  T *p_ = nullptr;
  std::size_t count_ = 0;
};
using DoubleBlock = Block<double>;
using IntBlock = Block<int>;

// Column j of D = column v[j] of S, over S's rows and D's columns.
void select_columns(ConstTab s, tab d, const int *v);

void standardise(tab t);
// The mean and standard deviation that standardise() would use on t (t has columns).
void whole_table_scale(ConstTab t, double *mean, double *sd);
double table_R2(tab a, tab b);
// The two R squared of one permutation of the test: R2red = table_R2(y, fit_red), then
// R2full = table_R2(y, fit_full), the same doubles as those two calls. The three tables
// have one shape; afterwards they hold spent values (y once standardised, fit_full
// standardised, fit_red unchanged).
void permuted_R2_pair(tab y, tab fit_red, tab fit_full, double *R2red, double *R2full);
double adjusted_R2(double R2, int n, int k);
double partial_F(double R2red, double R2full, int df1, int n, int k);

// The residual degrees of freedom of a model of rank k fitted to n rows beside the
// centring and `extra` degrees of freedom more (the covariates' rank, dfextra):
// n - k - extra - 1. The package tests a model, and gives it an adjusted R squared,
// only when it leaves at least one; without one it is saturated.
inline int residual_df(int n, int k, int extra) { return n - k - extra - 1; }
inline bool leaves_residual_df(int n, int k, int extra) { return residual_df(n, k, extra) >= 1; }
// The package's adjusted R squared of a model of rank k given covariates of rank r: the
// library's on the n - r rows' worth of variation the covariates leave, 1 - (1 - R2)
// (n - r - 1) / (n - r - k - 1). Meant where leaves_residual_df(n, k, r).
inline double adjusted_R2_given(double R2, int n, int k, int r) { return adjusted_R2(R2, n - r, k); }

// The least permuted statistic that counts as reaching the observed one. A permuted F
// that equals the observed F in exact arithmetic (a permutation that only exchanges
// rows of equal fit, a design whose row orders map the data onto themselves) is
// computed along another path of roundings and lands a few units in the last place on
// either side of it; it must count as an exceedance all the same. The reference's R
// squared carry relative errors of about eps (q kappa^2 + N) for q columns of condition
// number kappa and N cells, which leaves an F within about 1e-13 of its value for the
// data a selection meets; 1e-10, relative to the F or absolute below 1, is a thousand
// times that and still far below any difference that could matter to a test. A NaN
// observed F gives a NaN threshold, which nothing reaches.
inline double reaching_threshold(double f_observed) {
  const double size = f_observed < 0 ? -f_observed : f_observed;
#ifdef VARSIFT_TEST_SEAMS
  return f_observed - seams::tie_tolerance_scale * kTieTolerance * (size > 1.0 ? size : 1.0);
#else
  return f_observed - kTieTolerance * (size > 1.0 ? size : 1.0);
#endif
}

// An integer draw on 0..32767 from R's uniform generator; the caller holds a
// RandomScope.
int draw_int15();
// The row, in 1..i, that row i trades places with in step i of the library's descending
// Fisher-Yates shuffle: floor(u i + 1) for u = r / 32767 of one 15-bit draw r, folded
// onto i. The rows of a table and the library's row orders are shuffled by it alike.
int shuffle_partner(int i);
// shuffle_partner(i) from the 15-bit draw r it makes, and from the uniform u it reads.
inline int shuffle_partner_of_draw(int r, int i) {
  const int j = static_cast<int>(r / 32767.0 * i + 1);
  return j > i ? i : j;  // above i only for the draw 32767
}
inline int shuffle_partner_of(double u, int i) { return shuffle_partner_of_draw(int15_of(u), i); }
// The Fisher-Yates shuffle of the data rows, without bracketing the generator.
void shuffle_rows(tab t);

}  // namespace varsift

#endif
