// The filters of the selection: fast estimates of what the reference arithmetic would
// give, each with a bound on how far it can lie from the reference's double, so that
// the reference settles only what the bounds leave open. A candidate's score (the scan)
// and a permutation's F (the test) are the two quantities filtered; in both, the
// reference's own rule decides among what is left, so every result is the reference's.
#ifndef VARSIFT_FILTER_H
#define VARSIFT_FILTER_H

#include <cstddef>
#include "containers.h"

#include "bounded.h"
#include "fast.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

// Counts of what the filters left to the reference, for the benchmarks and the tests.
struct FilterCounts {
  long candidates = 0, rescored_candidates = 0;      // scored by the scan, and by the reference
  long permutations = 0, rescored_permutations = 0;  // tested, and recomputed by the reference
  long reference_steps = 0;                          // steps the filters could not bound at all
  // Seconds the reference took to rescore the contenders and the open permutations: work
  // whose sums run through every cell in order, which no number of threads shortens.
  double reference_seconds = 0;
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

  // The estimate of candidate j's R squared (j a 1-based column) given the chosen
  // columns, and its bound.
  Bounded estimate(int j) const;
  // Those of candidates[0 .. count), in the signature of the reference's (bounded.h).
  void scores(const int *candidates, int count, Bounded *out) const;

  // Column j (1-based) was chosen: it joins the basis.
  void choose(int j, WorkerPool &pool, InterruptPoll &poll);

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
  Vector<double> squares_, projected_, residual_, residual_ones_, residual_y_;
  // Of the basis: sum over its columns of ||q'y||^2 and of (q'1)(1'y'q).
  double basis_y2_ = 0, basis_sum_ = 0;
  Vector<double> column_;  // scratch: a column of x
};

// The permutation test's filter, for a step whose full model has the orthonormal basis
// Q (the chosen columns in order, the tested ones last, so that the reduced model's basis
// is its leading columns) and, given covariates, their orthonormal basis Z. A permuted
// F needs only the products W = [Q Z]' E_pi of the shuffled residuals E_pi with those
// bases, and those of many permutations are one product of the bases' rows, scattered
// by each permutation, with the residual table.
class PermutationFilter {
 public:
  // fit_red and resid_red (n x p) as the test reads them; f_observed the observed F;
  // df1 and df2 = n - k - df1 the degrees of freedom of every F.
  // What does not depend on the permutation is formed here, shared among the pool's
  // threads.
  // The reduced model's basis is the leading q_red columns of Q (q - 1 for a tested term
  // of one column).
  PermutationFilter(const GrowingBasis &basis, int q_red, const double *covariates, int covariate_rank,
                    ConstTab fit_red, ConstTab resid_red, double f_observed, int df1, int df2, WorkerPool &pool,
                    InterruptPoll &poll);

  // False when the bounds cannot be trusted for this step: the reference then computes
  // every permutation.
  bool usable() const { return usable_; }

  // Permutations to a work item of a test of nperm permutations on `threads` threads:
  // enough to fill the fast kernel's tiles, and more while every thread still gets
  // several items; and the scratch doubles an item of `block` permutations needs.
  int block(long nperm, int threads) const;
  std::size_t scratch_doubles(int block) const;

  // The F of each of `count` permutations whose row orders (0-based, n each) follow one
  // another in `orders`, with its bound, in the signature of the reference's
  // (ReferencePermutedF): unbounded when the algebra cannot bound it. `scratch` holds
  // scratch_doubles(count).
  void permuted_F(const int *orders, int count, double *scratch, Bounded *out) const;

 private:
  // What the constructor forms, in its order: the rows of both bases (and pointers to
  // them); the residuals packed, [Q Z]'F (returned, z x p) and the sums of both tables;
  // Q'Z, Q'1 and Z'1; the bound of every F, or usable() false.
  void stack_bases(const GrowingBasis &basis, const double *covariates);
  Vector<const double *> base_rows() const;
  Vector<double> products_with_fit(ConstTab fit_red, ConstTab resid_red, WorkerPool &pool, InterruptPoll &poll);
  void products_of_bases();
  void bound_every_F(const GrowingBasis &basis);

  int rows_, cols_, q_, q_red_, r_, z_;
  double cells_, f_observed_, df1_, df2_, delta_ = 0;
  bool usable_ = true;
  // (Both written whole before they are read, their fresh pages first touched by the
  // threads that fill them.)
  UnsetVector<double> bases_;            // n x z, row after row: the rows of Q then of Z
  UnsetVector<double> residual_panels_;  // resid_red packed for the fast kernel
  Vector<double> fit_on_q_;    // Q' fit_red, q x p
  Vector<double> fit_on_z_;    // Z' fit_red, r x p
  Vector<double> q_on_z_;      // Q' Z, q x r
  Vector<double> q_ones_, z_ones_;  // Q'1, Z'1
  double fit2_ = 0, fit_sum_ = 0, resid2_ = 0, resid_sum_ = 0;
};

}  // namespace varsift

#endif
