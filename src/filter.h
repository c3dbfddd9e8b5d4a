// The filters of the selection: fast estimates of what the reference arithmetic would
// give, each with a bound on how far it can lie from the reference's double, so that
// the reference settles only what the bounds leave open. A candidate's score (the scan)
// and a permutation's F (the test) are the two quantities filtered; in both, the
// reference's own rule decides among what is left, so every result is the reference's.
#ifndef VARSIFT_FILTER_H
#define VARSIFT_FILTER_H

#include <cstddef>
#include <vector>

#include "fast.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

// Counts of what the filters left to the reference, for the benchmarks and the tests.
struct FilterCounts {
  long candidates = 0, rescored_candidates = 0;      // scored by the scan, and by the reference
  long permutations = 0, rescored_permutations = 0;  // tested, and recomputed by the reference
  long reference_steps = 0;                          // steps the filters could not bound at all
};
FilterCounts &filter_counts();  // of the calling thread's last call

// The scan's filter. For the chosen columns S it holds an orthonormal basis Q, and for
// every candidate x_j what its R squared needs given S: the residual of x_j on Q only
// through its squared norm, its products with the response and with the ones, all updated
// once per step from the cross-products X'Y and X'1 formed once per call.
class ScanFilter {
 public:
  // x (n x m) and y (n x p, the standardised response the reference scores against);
  // models of up to max_model columns.
  ScanFilter(ConstTab x, ConstTab y, int max_model, WorkerPool &pool, InterruptPoll &poll);

  // False once the filter cannot bound the step (a chosen column it could not add to the
  // basis, data of a scale the bounds do not cover): the reference then scores every
  // candidate.
  bool usable() const { return usable_; }

  // The candidates among candidates[0 .. count) whose reference score may be the best
  // (the largest, ties to the lower column, above 0), in their order: every candidate
  // whose estimate's upper bound reaches the largest lower bound, and every candidate
  // whose estimate cannot be bounded.
  void contenders(const int *candidates, int count, std::vector<int> &out) const;

  // The estimate of candidate j (1-based column) and its bound, given the chosen columns.
  struct Estimate {
    double R2 = 0, bound = 0;
    bool bounded = false;
  };
  Estimate estimate(int j) const;

  // Column j (1-based) was chosen: it joins the basis.
  void choose(int j);

  const GrowingBasis &basis() const { return basis_; }

 private:
  ConstTab x_, y_ = nullptr;
  int rows_, cols_, responses_;
  double cells_;
  bool usable_ = true;
  GrowingBasis basis_;
  double y_mean_ = 0, y_variance_ = 0;
  // Per candidate (0-based): ||x_j||^2, ||Q'x_j||^2, ||r_j||^2 = ||x_j||^2 - ||Q'x_j||^2,
  // r_j'1 and r_j'y (responses_ doubles each).
  std::vector<double> squares_, projected_, residual_, residual_ones_, residual_y_;
  // Of the basis: sum over its columns of ||q'y||^2 and of (q'1)(1'y'q).
  double basis_y2_ = 0, basis_sum_ = 0;
  std::vector<double> column_;  // scratch: a column of x
};

}  // namespace varsift

#endif
