// The R package's own compiled routines, beside the library: the model with all of X
// (its fit for the global stop rule, and its permutation test), the variable tried
// last, the reduction of a wide response and the thread count.
// They live in a shared object of their own, rvarsift, which registers them for .Call;
// the library itself registers nothing and exports only its eighteen functions.
//
// Each routine checks what R hands it, does its work with every C++ object released
// before an error is raised, and builds its R result last.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <string>
#include <vector>

#include "global.h"
#include "host.h"
#include "tried.h"

namespace {

using namespace varsift;

// A table that R hands over transposed, row after row: a double vector of rows x cols.
RowTable row_table(SEXP cells, SEXP rows, SEXP cols, const char *what) {
  if (TYPEOF(cells) != REALSXP || !Rf_isInteger(rows) || !Rf_isInteger(cols) || XLENGTH(rows) != 1 ||
      XLENGTH(cols) != 1)
    throw Failure(std::string(what) + " must be a double vector with integer dimensions");
  const int r = INTEGER(rows)[0], c = INTEGER(cols)[0];
  if (r < 1 || c < 0 || static_cast<double>(r) * c != static_cast<double>(XLENGTH(cells)))
    throw Failure(std::string(what) + " does not have " + std::to_string(r) + " x " + std::to_string(c) + " cells");
  return RowTable{REAL(cells), r, c};
}

SEXP named_list(const char *const *names, const double *values, int count) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) {
    SET_VECTOR_ELT(out, i, Rf_ScalarReal(values[i]));
    SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(2);
  return out;
}

}  // namespace

extern "C" {

// The number of threads a call uses when varsift.threads is not set.
SEXP C_default_threads(void) { return Rf_ScalarInteger(host::default_threads()); }

// The R squared and rank of the fit of y on all of x.
SEXP C_global_fit(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p) {
  double values[2] = {0, 0};
  guarded("global fit", [&] {
    const RowTable xt = row_table(x, n, m, "X"), yt = row_table(y, n, p, "Y");
    WorkerPool pool(host::thread_count());
    InterruptPoll poll;
    const GlobalModel model(xt, pool, poll);
    std::vector<double> work(model.work_doubles(yt.cols));
    values[0] = model.R2(yt, nullptr, work.data(), &pool, &poll);
    values[1] = model.rank();
  });
  static const char *const names[] = {"R2", "rank"};
  return named_list(names, values, 2);
}

// The permutation test of the model with all of x.
SEXP C_global_test(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP nperm) {
  double values[6] = {0, 0, 0, 0, 0, 0};
  guarded("globaltest", [&] {
    const RowTable xt = row_table(x, n, m, "X"), yt = row_table(y, n, p, "Y");
    if (!Rf_isInteger(nperm) || XLENGTH(nperm) != 1 || INTEGER(nperm)[0] < 0)
      throw Failure("nperm must be a whole number of at least 0");
    WorkerPool pool(host::thread_count());
    InterruptPoll poll;
    const GlobalModel model(xt, pool, poll);
    host::RandomScope generator;
    const GlobalTest t = global_test(model, yt, INTEGER(nperm)[0], pool, poll);
    values[0] = t.R2;
    values[1] = t.rank;
    values[2] = t.F;
    values[3] = t.df2;
    values[4] = t.pvalue;
    values[5] = static_cast<double>(t.exceedances);
  });
  static const char *const names[] = {"R2", "rank", "F", "df2", "pvalue", "exceedances"};
  return named_list(names, values, 6);
}

// The variable the library's last step tried and did not accept: its column and the R
// squared the library gave its model. `recorded` is that R squared when the library
// kept it (the alpha rule), NA when it did not (the gain rule).
SEXP C_tried_variable(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP chosen, SEXP recorded) {
  TriedVariable tried;
  guarded("tried variable", [&] {
    const RowTable xt = row_table(x, n, m, "X"), yt = row_table(y, n, p, "Y");
    if (TYPEOF(chosen) != INTSXP || TYPEOF(recorded) != REALSXP || XLENGTH(recorded) != 1)
      throw Failure("the chosen columns must be integers and the recorded R squared a double");
    std::vector<int> columns(INTEGER(chosen), INTEGER(chosen) + XLENGTH(chosen));
    for (int j : columns)
      if (j < 1 || j > xt.cols) throw Failure("a chosen column is not a column of X");
    WorkerPool pool(host::thread_count());
    InterruptPoll poll;
    tried = tried_variable(xt, yt, columns, REAL(recorded)[0], pool, poll);
  });
  const double values[2] = {static_cast<double>(tried.column), tried.R2};
  static const char *const names[] = {"column", "R2"};
  return named_list(names, values, 2);
}

// Y (column after column, n x p) times an orthonormal basis of its row space: an
// n x rank matrix (R's layout) with the same YY'.
SEXP C_row_space(SEXP y, SEXP n, SEXP p) {
  std::vector<double> coordinates;
  int rank = 0, rows = 0;
  guarded("response reduction", [&] {
    const RowTable transposed = row_table(y, p, n, "Y");  // p rows of n: the columns of Y
    rows = transposed.cols;
    WorkerPool pool(host::thread_count());
    InterruptPoll poll;
    coordinates = row_space_coordinates(transposed.cells, transposed.cols, transposed.rows, rank, pool, poll);
  });
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, rows, rank));
  double *cells = REAL(out);
  for (int r = 0; r < rows; ++r)
    for (int a = 0; a < rank; ++a)
      cells[static_cast<std::size_t>(a) * rows + r] = coordinates[static_cast<std::size_t>(r) * rank + a];
  UNPROTECT(1);
  return out;
}

static const R_CallMethodDef kRoutines[] = {
    {"C_default_threads", reinterpret_cast<DL_FUNC>(&C_default_threads), 0},
    {"C_global_fit", reinterpret_cast<DL_FUNC>(&C_global_fit), 5},
    {"C_global_test", reinterpret_cast<DL_FUNC>(&C_global_test), 6},
    {"C_tried_variable", reinterpret_cast<DL_FUNC>(&C_tried_variable), 7},
    {"C_row_space", reinterpret_cast<DL_FUNC>(&C_row_space), 3},
    {nullptr, nullptr, 0}};

void R_init_rvarsift(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, kRoutines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
