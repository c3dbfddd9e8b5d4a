// Forward selection driver and permutation test.
#include "selection.h"

#include <cmath>
#include <cstring>
#include <string>

#include "host.h"
#include "projection.h"

namespace varsift {

namespace {

void copy_rows_in(const double *source, tab t) {
  const int rows = rows_of(t), cols = cols_of(t);
  if (cols <= 0) return;
  for (int r = 1; r <= rows; ++r)
    std::memcpy(&t[r][1], source + static_cast<std::size_t>(r - 1) * cols, sizeof(double) * cols);
}

void copy_cells(ConstTab from, tab to) {
  const int rows = rows_of(from), cols = cols_of(from);
  for (int r = 1; r <= rows; ++r) std::memcpy(&to[r][1], &from[r][1], sizeof(double) * cols);
}

// Fitted values of y on the columns of x through the pseudo-inverse: coef = proj y,
// fit = x coef.
void fit_through(ConstTab x, ConstTab proj, ConstTab y, tab coef, tab fit) {
  multiply(proj, y, coef);
  multiply(x, coef, fit);
}

}  // namespace

// ---------------------------------------------------------------- permutation test

double permutation_pvalue(ConstTab fit_red, ConstTab proj_red, ConstTab proj_full, tab resid_red,
                          ConstTab xfull, double f_observed, int df1, int n, int k, int nperm,
                          InterruptPoll &poll) {
  const int rows = rows_of(fit_red), cols = cols_of(fit_red), q = cols_of(xfull);
  const bool has_reduced = q >= 2;

  Table y_perm(rows, cols), fit_full_perm(rows, cols), coef_full_perm(q, cols);
  Table fit_red_perm, coef_red_perm, x_red;
  if (has_reduced) {
    fit_red_perm = Table(rows, cols);
    coef_red_perm = Table(q - 1, cols);
    x_red = Table(rows, q - 1);
    // The reduced model is the full one without its last column.
    for (int r = 1; r <= rows; ++r) std::memcpy(&x_red[r][1], &xfull[r][1], sizeof(double) * (q - 1));
  }

  // A p-value must be a probability: no permutation at all gives 1.
  if (nperm <= 0) return 1.0;

  int exceedances = 0;
  double R2red_perm = 0.0;
  const double work_per_permutation = 2.0 * rows * cols * (2.0 * q - 1.0);
  for (int t = 1; t <= nperm; ++t) {
    // Shuffles accumulate: each starts from the order the previous one left.
    shuffle_rows(resid_red);
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= cols; ++c) y_perm[r][c] = fit_red[r][c] + resid_red[r][c];

    // All four products read y_perm before the R squared steps standardise it.
    fit_through(xfull, proj_full, y_perm, coef_full_perm, fit_full_perm);
    double R2full_perm;
    if (has_reduced) {
      fit_through(x_red, proj_red, y_perm, coef_red_perm, fit_red_perm);
      // table_R2(y_perm, fit_red_perm), then table_R2(y_perm, fit_full_perm).
      permuted_R2_pair(y_perm, fit_red_perm, fit_full_perm, &R2red_perm, &R2full_perm);
    } else {
      R2full_perm = table_R2(y_perm, fit_full_perm);
    }
    const double f_perm = partial_F(R2red_perm, R2full_perm, df1, n, k);
    if (f_perm >= f_observed) ++exceedances;  // equality counts, NaN never does

    poll.add_work(work_per_permutation);
  }
  return (exceedances + 1.0) / (nperm + 1.0);
}

// ---------------------------------------------------------------- driver

namespace {

void closing_report(const SelectionInput &in, int chosen, double R2, double adjR2) {
  if (in.max_variables < chosen + 1) host::print("Procedure stopped (K criteria)\n");
  if (in.n <= chosen + 1)
    host::print(
        "Procedure stopped: number of variables included equals number of rows minus one. "
        "All is explained ! Redo your analysis with other parameters.\n");
  if (R2 > in.R2thresh)
    host::print("Procedure stopped (R2thresh criteria) R2cum = %f with %d variables (superior to %f)\n",
                R2, chosen, in.R2thresh);
  if (adjR2 > in.adjR2thresh)
    host::print(
        "Procedure stopped (adjR2thresh criteria) adjR2cum = %f with %d variables (superior to %f)\n",
        adjR2, chosen, in.adjR2thresh);
}

struct Candidate {
  int column = 0;  // 0 names no variable
  double R2 = 0.0;
  double adjR2 = 0.0;
};

}  // namespace

void forward_selection(const SelectionInput &in, const SelectionOutput &out, InterruptPoll &poll) {
  const int n = in.n, m = in.m, p = in.p;
  Table x_tab(n, m), y_tab(n, p), resid_red(n, p), fit_red(n, p), fit_full(n, p);
  IntVector available(m), selected(m);
  Table proj_red(1, n);
  copy_rows_in(in.x, x_tab);
  copy_rows_in(in.y, y_tab);

  if (m < 1) return;
  for (int j = 1; j <= m; ++j) available[j] = j;

  if (in.R2thresh < 0 || n < 2 || in.max_variables < 1 || in.adjR2thresh < 0) {
    closing_report(in, 0, 0.0, 0.0);
    return;
  }

  // Every candidate, the first one included, is scored against the standardised
  // response; standardising here keeps the selection independent of column order.
  standardise(y_tab);

  double R2prev = 0.0;
  for (int i = 1;; ++i) {
    host::print("Testing variable %d\n", i);
    Table x_full(n, i), proj_full(i, n), coef(i, p);

    Candidate best;
    const double work_per_candidate = static_cast<double>(n) * i * (1.5 * i + 2.0 * p);
    for (int j = 1; j <= m; ++j) {
      if (available[j] < 1) continue;
      selected[i] = j;
      select_columns(x_tab, x_full, selected);
      pseudo_inverse(x_full, proj_full);
      fit_through(x_full, proj_full, y_tab, coef, fit_full);
      const double R2 = table_R2(y_tab, fit_full);
      if (R2 > best.R2) best = {j, R2, adjusted_R2(R2, n, i)};  // ties keep the lower column
      poll.add_work(work_per_candidate);
    }
    // Nothing explains any of the response (a constant response, or NaN data).
    if (best.column == 0) return;

    if (i >= 2) {
      const double gain = std::fabs(best.R2 - out.R2cum[i - 2]);
      if (gain < in.R2more) {
        host::print("Procedure stopped (R2more criteria): variable %d explains only %f of the variance.\n",
                    i, gain);
        return;
      }
    }

    selected[i] = best.column;
    out.R2cum[i - 1] = best.R2;
    out.adjR2cum[i - 1] = best.adjR2;
    out.order[i - 1] = best.column;
    available[best.column] = 0;

    select_columns(x_tab, x_full, selected);
    pseudo_inverse(x_full, proj_full);
    fit_through(x_full, proj_full, y_tab, coef, fit_full);

    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= p; ++c) resid_red[r][c] = y_tab[r][c] - fit_red[r][c];

    const int model_size = i + in.dfextra;
    const double F = partial_F(R2prev, best.R2, 1, n, model_size);
    out.Fvalue[i - 1] = F;
    out.pvalue[i - 1] =
        permutation_pvalue(fit_red, proj_red, proj_full, resid_red, x_full, F, 1, n, model_size, in.nperm, poll);

    copy_cells(fit_full, fit_red);
    Table accepted_proj(i, n);
    copy_cells(proj_full, accepted_proj);
    proj_red = std::move(accepted_proj);

    if (out.pvalue[i - 1] > in.alpha) {
      host::print("Procedure stopped (alpha criteria): pvalue for variable %d is %f (superior to %f)\n", i,
                  out.pvalue[i - 1], in.alpha);
      out.order[i - 1] = 0;
      return;
    }
    if (i >= m) return;
    if (out.R2cum[i - 1] > in.R2thresh || i >= in.max_variables || i >= n - 1 ||
        out.adjR2cum[i - 1] > in.adjR2thresh) {
      closing_report(in, i, out.R2cum[i - 1], out.adjR2cum[i - 1]);
      return;
    }
    R2prev = best.R2;
  }
}

}  // namespace varsift

// ---------------------------------------------------------------- exported

using namespace varsift;

extern "C" {

double testFreducedmodel(tab fitRed, tab projRed, tab projFull, tab residRed, tab Xfull, double Fobs, int df1,
                         int n, int k, int nperm) {
  double pvalue = 1.0;
  guarded("testFreducedmodel", [&] {
    host::RandomScope generator;
    InterruptPoll poll;
    pvalue = permutation_pvalue(fitRed, projRed, projFull, residRed, Xfull, Fobs, df1, n, k, nperm, poll);
  });
  return pvalue;
}

void forwardsel(double *X, double *Y, int *nrow, int *nvar, int *nresp, double *pvalue, int *order,
                double *Fvalue, int *nperm, double *R2cum, double *adjR2cum, int *K, double *R2thresh,
                double *adjR2thresh, double *R2more, int *dfextra, double *alpha) {
  guarded("forwardsel", [&] {
    // Checked before anything is allocated or written.
    if (*nrow < 1) throw Failure("nrow must be at least 1, not " + std::to_string(*nrow));
    if (*nvar < 0) throw Failure("nvar must be at least 0, not " + std::to_string(*nvar));
    if (*nresp < 1) throw Failure("nresp must be at least 1, not " + std::to_string(*nresp));
    const SelectionInput in{X,       Y,           *nrow,         *nvar,   *nresp,   *nperm,
                            *K,      *R2thresh,   *adjR2thresh,  *R2more, *dfextra, *alpha};
    const SelectionOutput out{pvalue, order, Fvalue, R2cum, adjR2cum};
    host::RandomScope generator;
    InterruptPoll poll;
    forward_selection(in, out, poll);
  });
}

}  // extern "C"
