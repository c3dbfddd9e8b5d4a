// What the package's routines for .Call read of the values R hands them, and the lists
// they hand back. A reader throws Failure with a message that says what is wrong, which
// guarded() raises as the routine's R error once every C++ object has been released;
// refuse() raises that error itself. Not part of the library.
#ifndef VARSIFT_ARGUMENTS_H
#define VARSIFT_ARGUMENTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <memory>

#include "containers.h"
#include "orders.h"
#include "selection.h"

namespace varsift {

// What R handed a routine is not what it takes: the R error of a failure of `routine`,
// as guarded() raises one (see host::raise_failure()). Call it only while no C++ object
// owns memory.
[[noreturn]] void refuse(const char *routine, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A table as R holds it, column after column: a double vector of rows x cols.
struct ColumnTable {
  const double *cells;
  int rows, cols;
};

// The table of `cells` with the integer dimensions `rows` and `cols` (at least one row),
// which must fill it; `what` names it in the failure.
ColumnTable column_table(SEXP cells, SEXP rows, SEXP cols, const char *what);

// The thread count R decided for the call (its argument, else the option varsift.threads,
// else every core, lowered to what the memory limit allows), which every routine that
// starts threads takes as `threads`: a single whole number from 1 to the most the pool
// takes.
int thread_count_of(SEXP threads);

// Threads worth starting, of the call's count, for a routine of about `work` multiply-adds.
int threads_for(SEXP threads, double work);

// The element of a list by its name, or R_NilValue.
SEXP element(SEXP list, const char *name);

// A setting of the named list `settings`: one number, whole for a count. Throws Failure
// naming the setting when it is missing or not a number of that kind.
double number_setting(SEXP settings, const char *name);
int count_setting(SEXP settings, const char *name);

// One stratum's scheme from its four integers: kind (0 none, 1 free, 2 series, 3 grid),
// mirror, and a grid's rows and columns.
Scheme scheme_of(SEXP values);

// A stratum per row (0-based), or an empty vector for NULL.
Vector<int> strata_of(SEXP values, int n);

// A design as the R code describes it: list(block, plot, within, plots, constant).
Design design_of(SEXP source, int n);

// The row orders of a call's permutation tests, each test taking `count` of n rows, as
// the R code describes them: NULL for the free shuffles (null here), a list of kind
// "matrix" with an integer matrix `orders` (count x n, rows 1-based, checked in R), or
// a list of kind "design", drawn at random or, with `enumerate`, enumerated.
std::unique_ptr<RowOrders> row_orders(SEXP source, int n, long count);

// The R function that takes the call's progress (see host::report_progress()), or none.
const void *progress_reporter(SEXP reporter);

// The package's rules of a call: list(term_starts = NULL or 0-based integers, global,
// verbose, progress), read into `cells`, which keeps the starts the rules point to.
struct RulesCells {
  Vector<int> term_starts;
  PackageRules rules;
};
void read_rules(SEXP source, RulesCells &cells);

// A list of `count` doubles under their names.
SEXP named_list(const char *const *names, const double *values, int count);

// `list` (of `count` elements) with the names `names`; returns it.
SEXP named(SEXP list, const char *const *names, int count);

}  // namespace varsift

#endif
