// Forward selection: the permutation test of a partial F and the selection driver.
#ifndef VARSIFT_SELECTION_H
#define VARSIFT_SELECTION_H

#include "host.h"
#include "tables.h"

namespace varsift {

// Permutation p-value of the partial F of the last column of xfull. The caller holds a
// host::RandomScope. The rows of resid_red are left in shuffled order.
double permutation_pvalue(ConstTab fit_red, ConstTab proj_red, ConstTab proj_full, tab resid_red,
                          ConstTab xfull, double f_observed, int df1, int n, int k, int nperm,
                          InterruptPoll &poll);

struct SelectionInput {
  const double *x;  // n x m, row after row
  const double *y;  // n x p, row after row
  int n, m, p;
  int nperm;
  int max_variables;  // K
  double R2thresh, adjR2thresh, R2more;
  int dfextra;
  double alpha;
};

struct SelectionOutput {
  double *pvalue;
  int *order;
  double *Fvalue;
  double *R2cum;
  double *adjR2cum;
};

// The whole selection; writes one cell of every output per completed step and prints
// the progress and stop lines. The caller holds a host::RandomScope.
void forward_selection(const SelectionInput &in, const SelectionOutput &out, InterruptPoll &poll);

}  // namespace varsift

#endif
