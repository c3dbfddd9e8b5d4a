// Forward selection: the selection driver.
#ifndef VARSIFT_SELECTION_H
#define VARSIFT_SELECTION_H

#include <string>
#include "containers.h"

#include "host.h"
#include "orders.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

// What the R package asks of a selection beyond the library's own rules. A call without
// them (the exported forwardsel) selects columns, scores them by R squared and stops
// exactly as the library always has.
struct PackageRules {
  // Candidates made of several columns (a factor, a polynomial): term t is the columns
  // term_starts[t] .. term_starts[t + 1] - 1 of x (0-based, terms + 1 entries). A step
  // then adds the term whose model has the highest adjusted R squared, counting the rank
  // each term adds, and tests it on those degrees of freedom. Null: every column is a
  // term of its own, chosen by R squared.
  const int *term_starts = nullptr;
  int terms = 0;
  // adjR2thresh is the adjusted R squared of the model with all of x (the double
  // stopping criterion): a step that passes it is not accepted.
  bool global = false;
  // Print the progress and stop lines; the outcome keeps the stop lines either way.
  bool verbose = true;
  // The R function that takes the selection's progress, a unit for each step (see
  // host::report_progress()), or none.
  const void *progress = nullptr;
};

// How the caller's X and Y hold their n rows: row after row, as the exported forwardsel
// reads them, or column after column, as R holds a matrix (the package's glue hands R's
// tables over as they are). The driver fills its tables from either.
enum class Layout { kRowAfterRow, kColumnAfterColumn };

struct SelectionInput {
  const double *x;  // n x m, laid out as `layout` says
  const double *y;  // n x p, likewise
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
  // The package's rules, or null for the library's own.
  const PackageRules *rules = nullptr;
  Layout layout = Layout::kRowAfterRow;
};

// Why a selection ended, with the step that ended it when it was tried and not accepted.
// With the package's rules, every rule is decided here: the R squared values and F are
// those the output cells hold, the adjusted R squared counts the covariates' rank, and a
// step is never accepted when it leaves no residual degrees of freedom, adds no rank or
// has a statistic that is not a finite number (rule kDf), or, under the double stopping
// criterion, passes the adjusted R squared of the model with all of x (rule kGlobal).
struct SelectionOutcome {
  enum Rule {
    kAll = 1 << 0,          // every candidate chosen
    kNothing = 1 << 1,      // no candidate explains anything
    kR2more = 1 << 2,
    kAlpha = 1 << 3,
    kK = 1 << 4,
    kRows = 1 << 5,         // as many variables as rows minus one
    kR2thresh = 1 << 6,
    kAdjR2thresh = 1 << 7,
    kGlobal = 1 << 8,
    kDf = 1 << 9,
  };
  int rules = 0;       // the rules that ended it
  int accepted = 0;    // steps accepted
  // The step tried last and not accepted (term 0: none): its term (1-based), the R
  // squared and adjusted R squared of its model, its F (NaN when the rule came before
  // it), its p-value (NaN when the test did not run) and the rank it adds.
  struct Tried {
    int term = 0;
    double R2 = 0, adjR2 = 0, F = 0, pvalue = 0;
    int df = 0;
  } tried;
  // The stop lines the selection printed (or would have printed), without newlines.
  Vector<std::string> lines;
};

struct SelectionOutput {
  double *pvalue;
  int *order;
  double *Fvalue;
  double *R2cum;
  double *adjR2cum;
  // With the package's rules: the rank each step's term adds, and the outcome.
  int *df = nullptr;
  SelectionOutcome *outcome = nullptr;
};

// The most columns a model of up to `steps` of the candidates can have, by which the
// selection sizes its tables (and the package estimates their memory): up to `steps`
// columns, at most n - 1, when every column is a candidate; with the package's terms,
// the `steps` widest terms, at most n - 2 columns and one more term (a model can pass n
// - 1 columns only by its last term, which the rules then refuse).
int widest_model(int m, const PackageRules *rules, int steps, int n);

// The whole selection on up to `threads` threads; writes one cell of every output per
// completed step and prints the progress and stop lines. The caller holds a
// host::RandomScope.
void forward_selection(const SelectionInput &in, const SelectionOutput &out, int threads, InterruptPoll &poll);

// A whole call, as the exported forwardsel makes it: the dimensions checked, R's
// generator loaded and stored back, up to `threads` threads (the exported function's
// count is host::thread_count(); the package's glue hands its own). Throws Failure (and
// PendingCondition); the caller turns it into R's error or condition.
void run_selection(const SelectionInput &in, const SelectionOutput &out, int threads);

}  // namespace varsift

#endif
