// Forward selection driver.
#include "selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "host.h"
#include "permutation.h"
#include "projection.h"
#include "filter.h"
#include "scan.h"
#include "threads.h"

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

// C = A B with its rows (or, for a short C, its columns) shared among the pool's threads
// when the product is large enough to be worth it; every cell is the double multiply()
// gives it.
void shared_multiply(ConstTab a, ConstTab b, tab c, WorkerPool &pool, InterruptPoll &poll) {
  const int rows = rows_of(a), cols = cols_of(b);
  const double work = static_cast<double>(rows) * cols * cols_of(a);
  if (pool.threads() < 2 || work < 4e6) {
    multiply(a, b, c);
    return;
  }
  const bool by_rows = rows >= cols;
  const int extent = by_rows ? rows : cols;
  const int pieces = std::max(1, std::min(4 * pool.threads(), extent / 8));
  pool.run(
      pieces,
      [&](long piece, int) {
        const int first = static_cast<int>(piece * extent / pieces) + 1, last = static_cast<int>((piece + 1) * extent / pieces);
        if (by_rows) multiply_part(a, b, c, first, last - first + 1, 1, cols);
        else multiply_part(a, b, c, 1, rows, first, last - first + 1);
      },
      poll);
}

// Fitted values of y on the columns of x through the pseudo-inverse: coef = proj y,
// fit = x coef.
void fit_through(ConstTab x, ConstTab proj, ConstTab y, tab coef, tab fit, WorkerPool &pool, InterruptPoll &poll) {
  shared_multiply(proj, y, coef, pool, poll);
  shared_multiply(x, coef, fit, pool, poll);
}

}  // namespace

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

// True when the native tests ask for the reference arithmetic alone.
bool reference_only() {
#ifdef VARSIFT_TEST_SEAMS
  return seams::reference_arithmetic;
#else
  return false;
#endif
}

// The phases of a selection of up to K steps on the filters' algebra, for the thread
// count: the scan (the candidates' cross-products with the response and their updates
// at every step, four candidates to an item) and the permutation tests (their products,
// blocks of four, every row order drawn on the calling thread).
int selection_threads(const SelectionInput &in, int K, int allowed) {
  const double n = in.n, m = in.m, p = in.p, r = in.covariate_rank, nperm = std::max(in.nperm, 0);
  const Phase scan{n * m * p + K * (n * m + m * p), (in.m + 3L) / 4};
  const Phase permutations{nperm * n * p * (K * (K + 1.0) / 2 + K * r), (std::max(in.nperm, 0) + 3L) / 4,
                           nperm * n * K};
  return threads_worth(allowed, {scan, permutations});
}

struct Candidate {
  int column = 0;  // 0 names no variable
  double R2 = 0.0;
  double adjR2 = 0.0;
};

}  // namespace

void forward_selection(const SelectionInput &in, const SelectionOutput &out, int threads, InterruptPoll &poll) {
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

  // Every candidate, the first one included, is scored against the same standardised
  // response: a candidate's score then depends on its model only, never on how many
  // were scored before it, so that equal models score equal and ties go to the lower
  // column.
  standardise(y_tab);

  const int max_model = std::min(std::min(m, in.max_variables), n - 1);
  WorkerPool pool(selection_threads(in, max_model, threads));
  const CandidateScan scan(x_tab, y_tab, max_model);
  // The filter proposes the candidates whose reference score may be the best; the
  // reference scores those, and its rule chooses among them.
  std::unique_ptr<ScanFilter> filter;
  if (!reference_only()) filter = std::make_unique<ScanFilter>(x_tab, y_tab, max_model, pool, poll);
  // The reference's scratch, n x p tables of four lanes: one slot while the filters leave
  // it little to do (it then runs on the calling thread), one for each thread where it
  // must do all.
  const std::size_t reference_doubles =
      std::max(scan.scratch_doubles(), permutation_scratch_doubles(n, p, max_model, in.covariate_rank));
  auto scratch = std::make_unique<ThreadScratch>(filter ? 1 : pool.threads(), reference_doubles);
  const auto full_scratch = [&] {
    if (scratch->slots() < pool.threads()) {
      scratch.reset();
      scratch = std::make_unique<ThreadScratch>(pool.threads(), reference_doubles);
    }
  };
  IntBlock candidates(static_cast<std::size_t>(m));
  DoubleBlock scores(static_cast<std::size_t>(m));
  std::vector<int> contenders;
  FilterCounts &counts = filter_counts();
  counts = FilterCounts{};

  double R2prev = 0.0;
  for (int i = 1;; ++i) {
    host::print("Testing variable %d\n", i);
    int count = 0;
    for (int j = 1; j <= m; ++j)
      if (available[j] >= 1) candidates[count++] = j;
    const int *scored = candidates.data();
    int scored_count = count;
    const bool filtered = filter && filter->usable();
    if (filtered) {
      filter->contenders(candidates.data(), count, contenders);
      scored = contenders.data();
      scored_count = static_cast<int>(contenders.size());
    } else {
      ++counts.reference_steps;
      full_scratch();
    }
    counts.candidates += count;
    counts.rescored_candidates += scored_count;
    {
      double unfiltered_seconds = 0;
      const Stopwatch timed(filtered ? counts.reference_seconds : unfiltered_seconds);
      scan.score(i, selected, scored, scored_count, scores.data(), pool, *scratch, poll);
    }
    Candidate best;
    for (int c = 0; c < scored_count; ++c)  // in column order: ties keep the lower column
      if (scores[c] > best.R2) best = {scored[c], scores[c], adjusted_R2(scores[c], n, i)};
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
    if (filter) filter->choose(best.column, pool, poll);

    Table x_full(n, i), proj_full(i, n), coef(i, p);
    select_columns(x_tab, x_full, selected);
    pseudo_inverse(x_full, proj_full);
    fit_through(x_full, proj_full, y_tab, coef, fit_full, pool, poll);

    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= p; ++c) resid_red[r][c] = y_tab[r][c] - fit_red[r][c];

    const int model_size = i + in.dfextra;
    const double F = partial_F(R2prev, best.R2, 1, n, model_size);
    out.Fvalue[i - 1] = F;
    PermutationTest test{fit_red, proj_red, proj_full, x_full, resid_red, F, 1, n,
                         model_size, in.nperm, in.covariates, in.covariate_rank, in.orders};
    std::unique_ptr<PermutationFilter> permutations;
    if (filter && filter->usable() && filter->basis().size() == i) {
      permutations = std::make_unique<PermutationFilter>(filter->basis(), in.covariates, in.covariate_rank, fit_red,
                                                         resid_red, F, 1, n - model_size - 1, pool, poll);
      test.filter = permutations.get();
    }
    if (!permutations || !permutations->usable()) full_scratch();
    out.pvalue[i - 1] = permutation_pvalue(test, pool, *scratch, poll);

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

void run_selection(const SelectionInput &in, const SelectionOutput &out) {
  // Checked before anything is allocated or written.
  if (in.n < 1) throw Failure("nrow must be at least 1, not " + std::to_string(in.n));
  if (in.m < 0) throw Failure("nvar must be at least 0, not " + std::to_string(in.m));
  if (in.p < 1) throw Failure("nresp must be at least 1, not " + std::to_string(in.p));
  const int threads = host::thread_count();
  host::RandomScope generator;
  InterruptPoll poll;
  forward_selection(in, out, threads, poll);
}

}  // namespace varsift

// ---------------------------------------------------------------- exported

using namespace varsift;

extern "C" {

double testFreducedmodel(tab fitRed, tab projRed, tab projFull, tab residRed, tab Xfull, double Fobs, int df1,
                         int n, int k, int nperm) {
  double pvalue = 1.0;
  guarded("testFreducedmodel", [&] {
    const int threads = host::thread_count();
    host::RandomScope generator;
    InterruptPoll poll;
    const int rows = rows_of(fitRed), cols = cols_of(fitRed), q = cols_of(Xfull);
    const double cells = static_cast<double>(std::max(nperm, 0)) * rows * cols;
    WorkerPool pool(threads_worth(threads, {Phase{cells * (q + 1), (std::max(nperm, 0) + 3L) / 4, cells / cols}}));
    const ThreadScratch scratch(pool.threads(), permutation_scratch_doubles(rows, cols, q));
    pvalue = permutation_pvalue(PermutationTest{fitRed, projRed, projFull, Xfull, residRed, Fobs, df1, n, k, nperm},
                                pool, scratch, poll);
  });
  return pvalue;
}

void forwardsel(double *X, double *Y, int *nrow, int *nvar, int *nresp, double *pvalue, int *order,
                double *Fvalue, int *nperm, double *R2cum, double *adjR2cum, int *K, double *R2thresh,
                double *adjR2thresh, double *R2more, int *dfextra, double *alpha) {
  guarded("forwardsel", [&] {
    const SelectionInput in{X,       Y,           *nrow,         *nvar,   *nresp,   *nperm,
                            *K,      *R2thresh,   *adjR2thresh,  *R2more, *dfextra, *alpha};
    run_selection(in, SelectionOutput{pvalue, order, Fvalue, R2cum, adjR2cum});
  });
}

}  // extern "C"
