// The permutation test of a partial F, a block of permutations at a time.
#ifndef VARSIFT_PERMUTATION_H
#define VARSIFT_PERMUTATION_H

#include <atomic>
#include <cstddef>
#include <memory>

#include "bounded.h"
#include "mersenne.h"
#include "orders.h"
#include "sync.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

class PermutationFilter;

// The tables of one test, as testFreducedmodel takes them: the reduced model's fitted
// values and residuals (N x P), both pseudo-inverses and the full model's columns
// (N x Q, the tested variable last). proj_red is read only when Q >= 2. Given
// covariates, `covariates` is an orthonormal basis of their space (N x covariate_rank,
// row after row) that the response and the candidates were made orthogonal to: each
// permuted residual table is projected off it before the models are refitted. `orders`
// gives the row orders (nperm of them) when they are not the library's own shuffles.
struct PermutationTest {
  ConstTab fit_red, proj_red, proj_full, x_full;
  tab resid_red;
  double f_observed;
  int df1, n, k, nperm;
  const double *covariates = nullptr;
  int covariate_rank = 0;
  RowOrders *orders = nullptr;
  // When set (and usable), the filter decides every permutation it can bound, and the
  // reference recomputes the others.
  const PermutationFilter *filter = nullptr;
  // The reduced model's columns, the first q_red of x_full (proj_red has q_red rows):
  // fewer than Q - 1 when the tested term has several columns; -1 for Q - 1.
  int q_red = -1;
  // Whether the rows of resid_red end in the last order drawn, as testFreducedmodel has
  // always left them; a caller that reads them no more is spared that gather of N P cells.
  bool shuffle_residuals = true;
};

// Doubles of scratch one thread needs for a test of an N x P response and a model of
// q columns, given covariates of that rank.
std::size_t permutation_scratch_doubles(int rows, int cols, int q, int covariate_rank = 0);

struct ReferenceTables;

// The reference evaluation of a test's permuted F, in the signature of the filters' own
// (bounded.h): for `count` row orders (0-based, n each, one after another), each F the
// double that the plain loop of that permutation gives, four permutations to a block of
// the vector kernel (each lane is that loop, whatever the others hold). The tables it
// reads are laid out once, at construction; permuted_F() may run on several threads at
// once, each with its own scratch of permutation_scratch_doubles().
class ReferencePermutedF {
 public:
  explicit ReferencePermutedF(const PermutationTest &test);
  ~ReferencePermutedF();
  ReferencePermutedF(const ReferencePermutedF &) = delete;
  ReferencePermutedF &operator=(const ReferencePermutedF &) = delete;

  void permuted_F(const int *orders, int count, double *scratch, Bounded *out) const;
  // What a permuted F must reach to count: the observed F less the tie tolerance.
  double threshold() const;
  const ReferenceTables &tables() const { return *tables_; }

 private:
  std::unique_ptr<ReferenceTables> tables_;
};

// The permutation p-value (count + 1) / (nperm + 1), and 1 when the observed F is NaN.
// The row orders are drawn on the calling thread (by default in the order of repeated
// Fisher-Yates shuffles of the residual rows), and the permutations computed on the
// pool's threads four at a time, one in each vector lane; every F is the double that
// the plain loop of one permutation gives. The caller holds a host::RandomScope. On
// return the rows of resid_red stand in the last order drawn (unless the test says
// otherwise). The scratch has at least
// permutation_scratch_doubles() in each slot.
double permutation_pvalue(const PermutationTest &test, WorkerPool &pool, const ThreadScratch &scratch,
                          InterruptPoll &poll);

// The library's own shuffles of a sequence of tests (a selection's steps), each test's
// drawn on a thread of their own while the calling thread scans and fits before it:
// from a copy of the generator, the same draws in the same order as the test would
// make, so that its row orders are the same at any thread count. A test takes them and
// the generator goes on from the copy's state after them; shuffles drawn for a test that
// never runs leave the generator as it was. Only while R's generator is the library's own
// copy of Mersenne-Twister and the orders of one test number from kLeastCells (below,
// the thread's wake-ups cost more than the draws) to kMostCells; otherwise take() gives
// nothing and each test draws its own as it runs. Calling thread only.
class ShufflesAhead {
 public:
  static constexpr long kLeastCells = 1L << 18;  // about a millisecond of draws
  static constexpr long kMostCells = 1L << 23;   // 32 MB of row orders
  // For tests of `count` shuffles of n rows; `wanted` is false where no thread is to
  // spare for it.
  ShufflesAhead(int n, long count, bool wanted);
  ~ShufflesAhead();
  ShufflesAhead(const ShufflesAhead &) = delete;
  ShufflesAhead &operator=(const ShufflesAhead &) = delete;

  // The next test's shuffles start drawing from the generator's state now (those drawn
  // for a test that did not take them are dropped).
  void begin();
  // The shuffles of the test about to run, drawn from the generator's state now, with
  // the generator moved past them; null when none were (nothing begun, or the generator
  // moved since). Waits for the drawing thread, asking about interrupts.
  RowOrders *take(InterruptPoll &poll);
  // Whether the tests' shuffles are drawn ahead (else each test draws its own).
  bool drawing() const { return thread_ != nullptr; }

 private:
  static void main(void *self);
  void loop();
  // Stops the drawing under way, if any, and waits until it has; with the lock.
  void settle();

  int n_;
  long count_;
  IntBlock orders_;
  MersenneTwister start_, drawn_;  // the state the drawing starts from, and advances
  LibraryShuffles shuffles_;       // from drawn_
  DrawnOrders replay_;
  Mutex mutex_;
  Condition wake_, done_;
  bool job_ = false, ready_ = false, stopping_ = false;
  std::atomic<bool> cancel_{false};
  std::unique_ptr<Thread> thread_;
};

}  // namespace varsift

#endif
