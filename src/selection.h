// Forward selection: the selection driver.
#ifndef VARSIFT_SELECTION_H
#define VARSIFT_SELECTION_H

#include "host.h"
#include "orders.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

struct SelectionInput {
  const double *x;  // n x m, row after row
  const double *y;  // n x p, row after row
  int n, m, p;
  int nperm;
  int max_variables;  // K
  double R2thresh, adjR2thresh, R2more;
  int dfextra;
  double alpha;
  // Given covariates: an orthonormal basis of their space (n x covariate_rank, row
  // after row) that x and y were made orthogonal to; every permutation test then
  // projects its shuffled residuals off it. Null for a selection without covariates.
  const double *covariates = nullptr;
  int covariate_rank = 0;
  // The row orders of every permutation test (nperm of them each), when they are not
  // the library's own free shuffles.
  RowOrders *orders = nullptr;
};

struct SelectionOutput {
  double *pvalue;
  int *order;
  double *Fvalue;
  double *R2cum;
  double *adjR2cum;
};

// The whole selection on up to `threads` threads; writes one cell of every output per
// completed step and prints the progress and stop lines. The caller holds a
// host::RandomScope.
void forward_selection(const SelectionInput &in, const SelectionOutput &out, int threads, InterruptPoll &poll);

// A whole call, as the exported forwardsel makes it: the dimensions checked, the thread
// count read from R, R's generator loaded and stored back. Throws Failure (and
// PendingCondition); the caller turns it into R's error or condition.
void run_selection(const SelectionInput &in, const SelectionOutput &out);

}  // namespace varsift

#endif
