// The routines of the selection and of the model with all of X: the selection under the
// package's rules, the fit and the permutation test of the model with all of X (for the
// global stop rule and globaltest()), the fit statistics, the widest model and the rank
// by the rules the selection follows, and the row orders of the tests.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "routines.h"

#include <R.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "arguments.h"
#include "containers.h"
#include "global.h"
#include "host.h"
#include "orders.h"
#include "prepare.h"
#include "projection.h"
#include "selection.h"
#include "tables.h"
#include "threads.h"

using namespace varsift;

namespace {

// The routines that serve the permutations argument alone (a design's count of row
// orders, a matrix of them) speak as that argument, as the row orders of a test do:
// their failures read "permutations: ...".
template <class Body>
void guarded_for_permutations(const char *routine, Body &&body) {
  guarded(routine, [&] {
    try {
      body();
    } catch (const PendingCondition &) {
      throw;
    } catch (const std::bad_alloc &) {
      throw Failure("permutations: memory ran out");
    } catch (const std::exception &e) {
      throw Failure(formatted("permutations: %s", e.what()));
    } catch (...) {
      throw Failure("permutations: unexpected failure");
    }
  });
}

// The model with all of X reads its tables by their rows: a table R holds, or the
// columns `chosen` of it (NULL for all, else 1-based numbers), copied row after row once,
// here, where the copy costs no memory of R's (on the pool's threads, when given).
class RowCopy {
 public:
  RowCopy(const ColumnTable &t, SEXP chosen, const char *what, WorkerPool *pool = nullptr, InterruptPoll *poll = nullptr) {
    Vector<int> columns;
    if (!Rf_isNull(chosen)) {
      if (TYPEOF(chosen) != INTSXP) throw Failure(formatted("the columns of %s must be integers", what));
      for (R_xlen_t i = 0; i < XLENGTH(chosen); ++i) {
        const int c = INTEGER(chosen)[i];
        if (c < 1 || c > t.cols) throw Failure(formatted("%s has no column %d", what, c));
        columns.push_back(c - 1);
      }
    }
    const int count = Rf_isNull(chosen) ? t.cols : static_cast<int>(columns.size());
    cells_.resize(static_cast<std::size_t>(t.rows) * count);
    copy_rows(t.cells, t.rows, columns.empty() ? nullptr : columns.data(), count, cells_.data(), pool, poll);
    table_ = RowTable{cells_.data(), t.rows, count};
  }
  RowCopy(const RowCopy &) = delete;
  RowCopy &operator=(const RowCopy &) = delete;

  const RowTable &table() const { return table_; }

 private:
  UnsetVector<double> cells_;
  RowTable table_{nullptr, 0, 0};
};

// The number of columns of x (n x m) in its copy: those `chosen`, or all m.
int copied_columns(const ColumnTable &t, SEXP chosen) { return Rf_isNull(chosen) ? t.cols : static_cast<int>(XLENGTH(chosen)); }

// The names of the outcome's rules, in the order of their bits.
const char *const kRuleNames[] = {"all", "nothing", "R2more", "alpha", "K", "rows", "R2thresh", "adjR2thresh", "global", "df"};
constexpr int kRuleCount = sizeof kRuleNames / sizeof kRuleNames[0];

// What R gets of an outcome, in plain cells, so that no C++ object owns memory while the
// R result is built (an allocation that fails there unwinds without destructors).
struct OutcomeCells {
  static constexpr int kMostLines = 8;
  int rules = 0, accepted = 0, line_count = 0;
  SelectionOutcome::Tried tried;
  char lines[kMostLines][1024] = {};

  void take(const SelectionOutcome &outcome) {
    rules = outcome.rules;
    accepted = outcome.accepted;
    tried = outcome.tried;
    line_count = std::min(static_cast<int>(outcome.lines.size()), kMostLines);
    for (int i = 0; i < line_count; ++i)
      std::snprintf(lines[i], sizeof lines[i], "%s", outcome.lines[static_cast<std::size_t>(i)].c_str());
  }
};

// The outcome as R reads it: list(rules, accepted, tried, lines), tried being NULL or
// list(term, R2, adjR2, F, pvalue, df).
SEXP outcome_list(const OutcomeCells &cells) {
  int rule_count = 0;
  for (int b = 0; b < kRuleCount; ++b) rule_count += (cells.rules >> b) & 1;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP rules = Rf_allocVector(STRSXP, rule_count);
  SET_VECTOR_ELT(out, 0, rules);
  for (int b = 0, k = 0; b < kRuleCount; ++b)
    if ((cells.rules >> b) & 1) SET_STRING_ELT(rules, k++, Rf_mkChar(kRuleNames[b]));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(cells.accepted));
  if (cells.tried.term > 0) {
    SEXP tried = Rf_allocVector(VECSXP, 6);
    SET_VECTOR_ELT(out, 2, tried);
    SET_VECTOR_ELT(tried, 0, Rf_ScalarInteger(cells.tried.term));
    SET_VECTOR_ELT(tried, 1, Rf_ScalarReal(cells.tried.R2));
    SET_VECTOR_ELT(tried, 2, Rf_ScalarReal(cells.tried.adjR2));
    SET_VECTOR_ELT(tried, 3, Rf_ScalarReal(cells.tried.F));
    SET_VECTOR_ELT(tried, 4, Rf_ScalarReal(cells.tried.pvalue));
    SET_VECTOR_ELT(tried, 5, Rf_ScalarInteger(cells.tried.df));
    static const char *const tried_names[] = {"term", "R2", "adjR2", "F", "pvalue", "df"};
    named(tried, tried_names, 6);
  }
  SEXP lines = Rf_allocVector(STRSXP, cells.line_count);
  SET_VECTOR_ELT(out, 3, lines);
  for (int i = 0; i < cells.line_count; ++i) SET_STRING_ELT(lines, i, Rf_mkChar(cells.lines[i]));
  static const char *const names[] = {"rules", "accepted", "tried", "lines"};
  named(out, names, 4);
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" {

// The R squared and rank of the fit of y on all of x, or on its columns `columns` (NULL,
// or 1-based numbers).
SEXP C_global_fit(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP threads, SEXP columns) {
  double values[2] = {0, 0};
  guarded("global fit", [&] {
    const ColumnTable x_columns = column_table(x, n, m, "X"), y_columns = column_table(y, n, p, "Y");
    const double rows = x_columns.rows, cols = copied_columns(x_columns, columns), smaller = std::min(rows, cols);
    WorkerPool pool(threads_for(threads, rows * cols * (smaller / 2 + y_columns.cols) + smaller * smaller * smaller / 3));
    InterruptPoll poll;
    const RowCopy x_copy(x_columns, columns, "X", &pool, &poll), y_copy(y_columns, R_NilValue, "Y", &pool, &poll);
    const RowTable &xt = x_copy.table(), &yt = y_copy.table();
    const GlobalModel model(xt, pool, poll);
    Vector<double> work(model.work_doubles(yt.cols));
    values[0] = model.R2(yt, nullptr, work.data(), &pool, &poll);
    values[1] = model.rank();
  });
  static const char *const names[] = {"R2", "rank"};
  return named_list(names, values, 2);
}

// The residual degrees of freedom of a model of rank k given covariates of rank r on n
// rows (integers), whether it is saturated (it leaves none), and the adjusted R squared
// of its R squared R2 (a double), NA when it is saturated: list(df, saturated, adjR2),
// by the rules the selection's steps follow.
SEXP C_fit_statistics(SEXP R2, SEXP n, SEXP k, SEXP r) {
  if (!Rf_isReal(R2) || XLENGTH(R2) != 1 || !Rf_isInteger(n) || XLENGTH(n) != 1 || !Rf_isInteger(k) ||
      XLENGTH(k) != 1 || !Rf_isInteger(r) || XLENGTH(r) != 1)
    refuse("fit statistics", "a double R squared and three integers are needed");
  const int rows = INTEGER(n)[0], rank = INTEGER(k)[0], covariates = INTEGER(r)[0];
  if (rows < 1 || rank < 0 || covariates < 0) refuse("fit statistics", "the rows, rank and covariates' rank must be counts");
  const bool leaves = leaves_residual_df(rows, rank, covariates);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(residual_df(rows, rank, covariates)));
  SET_VECTOR_ELT(out, 1, Rf_ScalarLogical(!leaves));
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(leaves ? adjusted_R2_given(REAL(R2)[0], rows, rank, covariates) : NA_REAL));
  static const char *const names[] = {"df", "saturated", "adjR2"};
  named(out, names, 3);
  UNPROTECT(1);
  return out;
}

namespace {

// The logarithm of the regularised incomplete beta function I_x(a, b), from x and 1 - x
// given apart (as logarithms) so that neither loses digits to the other. Lentz's
// continued fraction converges fast for x below (a + 1) / (a + b + 2); above it the
// symmetry I_x(a, b) = 1 - I_{1-x}(b, a) holds, taken through log1p. Only the
// prefactor's logarithm is ever formed, so a value of 1e-300 or far less stays a finite
// logarithm.
double log_incomplete_beta(double a, double b, double log_x, double log_1mx) {
  const double x = std::exp(log_x);
  if (x > (a + 1.0) / (a + b + 2.0)) {
    const double other = log_incomplete_beta(b, a, log_1mx, log_x);
    return std::log1p(-std::exp(other));
  }
  const double log_front = a * log_x + b * log_1mx - (std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b)) - std::log(a);
  constexpr double kTiny = 1e-300, kEps = 1e-16;
  double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 100000; ++m) {
    const double m2 = 2.0 * m;
    double step = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + step * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + step / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    step = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + step * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + step / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double change = d * c;
    h *= change;
    if (std::fabs(change - 1.0) < kEps) break;
  }
  return log_front + std::log(h);
}

// log P(F > f) for F on df1 and df2 degrees of freedom: I_x(df2 / 2, df1 / 2) at x =
// df2 / (df2 + df1 f), whose logarithms are formed from df1 f and df2 without
// subtracting one from the other, so that a large F keeps its tail.
double log_f_upper(double f, double df1, double df2) {
  if (std::isnan(f) || !(df1 > 0) || !(df2 > 0)) return std::numeric_limits<double>::quiet_NaN();
  if (f <= 0) return 0.0;
  if (std::isinf(f)) return -std::numeric_limits<double>::infinity();
  const double log_u = std::log(df1) + std::log(f), log_v = std::log(df2);
  const double log_sum = std::max(log_u, log_v) + std::log1p(std::exp(-std::fabs(log_u - log_v)));
  return log_incomplete_beta(df2 / 2.0, df1 / 2.0, log_v - log_sum, log_u - log_sum);
}

}  // namespace

// The logarithm of the upper tail of the F distribution, log pf(f, df1, df2, lower.tail
// = FALSE), for each cell of the doubles f, df1 and df2 (of one length): how the
// selection compares the parametric p-values of terms of unequal degrees of freedom on a
// scale where a large F does not underflow to zero.
SEXP C_log_f_upper(SEXP f, SEXP df1, SEXP df2) {
  if (!Rf_isReal(f) || !Rf_isReal(df1) || !Rf_isReal(df2) || XLENGTH(df1) != XLENGTH(f) || XLENGTH(df2) != XLENGTH(f))
    refuse("F upper tail", "three double vectors of one length are needed");
  const R_xlen_t count = XLENGTH(f);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) REAL(out)[i] = log_f_upper(REAL(f)[i], REAL(df1)[i], REAL(df2)[i]);
  UNPROTECT(1);
  return out;
}

// The most columns a selection's models of up to `steps` of its candidates can have
// (see widest_model()): the candidates the terms of `starts` (0-based, as the selection
// reads them; NULL when every one of the m columns is a candidate), on n rows.
SEXP C_widest_model(SEXP starts, SEXP m, SEXP steps, SEXP n) {
  if (!(Rf_isNull(starts) || (TYPEOF(starts) == INTSXP && XLENGTH(starts) >= 2)) || !Rf_isInteger(m) ||
      XLENGTH(m) != 1 || !Rf_isInteger(steps) || XLENGTH(steps) != 1 || !Rf_isInteger(n) || XLENGTH(n) != 1)
    refuse("widest model", "the terms' starts (or NULL) and three integers are needed");
  if (INTEGER(m)[0] < 0 || INTEGER(steps)[0] < 0 || INTEGER(n)[0] < 1)
    refuse("widest model", "the columns, steps and rows must be counts");
  PackageRules rules;
  if (!Rf_isNull(starts)) {
    rules.term_starts = INTEGER(starts);
    rules.terms = static_cast<int>(XLENGTH(starts)) - 1;
  }
  // (The terms' widths are sorted in a table of their own, which guarded() releases.)
  int widest = 0;
  guarded("widest model", [&] { widest = widest_model(INTEGER(m)[0], &rules, INTEGER(steps)[0], INTEGER(n)[0]); });
  return Rf_ScalarInteger(widest);
}

// Which columns of x (n x m) are no direction on their own (a sum of squares at or
// below the floor), and given `whole` (TRUE), the rank of x by the rank rule, as the
// model with all of x has it (else NA): list(rank, empty).
SEXP C_rank(SEXP x, SEXP n, SEXP m, SEXP threads, SEXP whole) {
  const int columns = Rf_isInteger(m) && XLENGTH(m) == 1 && INTEGER(m)[0] > 0 ? INTEGER(m)[0] : 0;
  SEXP empty = PROTECT(Rf_allocVector(LGLSXP, columns));
  int rank = NA_INTEGER;
  guarded("rank", [&] {
    const ColumnTable xt = column_table(x, n, m, "X");
    if (Rf_asLogical(whole) == TRUE) {
      WorkerPool pool(threads_for(threads, static_cast<double>(xt.rows) * xt.cols * xt.cols));
      InterruptPoll poll;
      const RowCopy rows(xt, R_NilValue, "X", &pool, &poll);
      rank = GlobalModel(rows.table(), pool, poll).rank();
    }
    for (int c = 0; c < xt.cols; ++c) {
      const double *column = xt.cells + static_cast<std::size_t>(c) * xt.rows;
      double squares = 0;
      for (int r = 0; r < xt.rows; ++r) squares += column[r] * column[r];
      LOGICAL(empty)[c] = !counts_as_direction(squares);
    }
  });
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(rank));
  SET_VECTOR_ELT(out, 1, empty);
  static const char *const names[] = {"rank", "empty"};
  named(out, names, 2);
  UNPROTECT(2);
  return out;
}

// The permutation test of the model with all of x, or of its columns `columns` (NULL, or
// 1-based numbers); given covariates (z: an orthonormal basis of their space, n x r,
// which x and y are orthogonal to, or NULL), the partial test.
SEXP C_global_test(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP nperm, SEXP z, SEXP r, SEXP exact_fit,
                   SEXP permutations, SEXP threads, SEXP progress, SEXP columns) {
  double values[6] = {0, 0, 0, 0, 0, 0};
  guarded("globaltest", [&] {
    const ColumnTable x_columns = column_table(x, n, m, "X"), y_columns = column_table(y, n, p, "Y");
    if (!Rf_isInteger(nperm) || XLENGTH(nperm) != 1 || INTEGER(nperm)[0] < 0)
      throw Failure("nperm must be a whole number of at least 0");
    if (TYPEOF(exact_fit) != REALSXP || XLENGTH(exact_fit) != 1) throw Failure("the exact-fit tolerance must be a double");
    // The fit (cross-products of x with itself and with y), then the permutations: the
    // products of each permuted response with the basis, its rows drawn on this thread.
    const double rows = x_columns.rows, cols = copied_columns(x_columns, columns),
                 draws = std::max(INTEGER(nperm)[0], 0) * rows;
    WorkerPool pool(threads_worth(thread_count_of(threads),
                                  {Phase{rows * cols * (cols / 2 + y_columns.cols), 1L << 30},
                                   Phase{draws * std::min(rows, cols) * y_columns.cols, (INTEGER(nperm)[0] + 3L) / 4, draws}}));
    // The test is one unit of the caller's progress (a selection's first).
    Progress reported(progress_reporter(progress));
    InterruptPoll poll(&reported);
    poll.begin_unit();
    const RowCopy x_copy(x_columns, columns, "X", &pool, &poll), y_copy(y_columns, R_NilValue, "Y", &pool, &poll);
    const RowTable &xt = x_copy.table(), &yt = y_copy.table();
    const GlobalModel model(xt, pool, poll);
    std::unique_ptr<GlobalModel> covariates;
    std::unique_ptr<RowCopy> basis;
    if (!Rf_isNull(z)) {
      basis = std::make_unique<RowCopy>(column_table(z, n, r, "covariates"), R_NilValue, "covariates", &pool, &poll);
      covariates = std::make_unique<GlobalModel>(basis->table(), pool, poll);
    }
    const std::unique_ptr<RowOrders> orders = row_orders(permutations, yt.rows, INTEGER(nperm)[0]);
    host::RandomScope generator;
    const GlobalTest t =
        global_test(model, yt, INTEGER(nperm)[0], pool, poll, covariates.get(), REAL(exact_fit)[0], orders.get());
    values[0] = t.R2;
    values[1] = t.rank;
    values[2] = t.F;
    values[3] = t.df2;
    values[4] = t.pvalue;
    values[5] = static_cast<double>(t.exceedances);
    reported.finish();
  });
  static const char *const names[] = {"R2", "rank", "F", "df2", "pvalue", "exceedances"};
  return named_list(names, values, 6);
}

// One selection on X and Y as R holds them, under the package's rules, by the package's
// own copy of the driver (the library's exported forwardsel is the same driver without
// those rules), which fills its tables from R's columns. settings: nperm, K, dfextra and
// threads as integers; R2thresh, adjR2thresh, R2more, alpha as doubles; covariates (z:
// an orthonormal basis of their space, n x r, that X and Y are orthogonal to) or none;
// the row orders (see row_orders()); the rules (see read_rules()). Returns the output
// vectors of every step (order holding term numbers, df the rank each term adds) and the
// outcome.
SEXP C_forward_selection(SEXP x, SEXP y, SEXP dims, SEXP settings, SEXP z, SEXP r, SEXP permutations, SEXP rules) {
  if (TYPEOF(x) != REALSXP || TYPEOF(y) != REALSXP || TYPEOF(dims) != INTSXP || XLENGTH(dims) != 3 ||
      TYPEOF(settings) != VECSXP || !Rf_isInteger(r) || XLENGTH(r) != 1 || TYPEOF(rules) != VECSXP)
    refuse("forward selection", "the tables, three dimensions, the settings, a rank and rules are needed");
  int *d = INTEGER(dims);
  const int rank = INTEGER(r)[0];
  if (static_cast<double>(d[0]) * d[1] != static_cast<double>(XLENGTH(x)) ||
      static_cast<double>(d[0]) * d[2] != static_cast<double>(XLENGTH(y)) || rank < 0 ||
      (rank > 0 && (TYPEOF(z) != REALSXP || static_cast<double>(d[0]) * rank != static_cast<double>(XLENGTH(z)))))
    refuse("forward selection", "the tables do not have the stated dimensions");
  const int m = d[1] > 0 ? d[1] : 1;
  const char *names[] = {"pvalue", "order", "Fvalue", "R2cum", "adjR2cum", "df", "outcome"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
  for (int i = 0; i < 6; ++i) SET_VECTOR_ELT(out, i, Rf_allocVector(i == 1 || i == 5 ? INTSXP : REALSXP, m));
  named(out, names, 7);
  for (int i : {1, 5}) std::fill(INTEGER(VECTOR_ELT(out, i)), INTEGER(VECTOR_ELT(out, i)) + m, 0);
  for (int i : {0, 2, 3, 4}) std::fill(REAL(VECTOR_ELT(out, i)), REAL(VECTOR_ELT(out, i)) + m, 0.0);
  OutcomeCells cells;
  guarded("forwardsel", [&] {
    RulesCells package;
    read_rules(rules, package);
    const int nperm = count_setting(settings, "nperm");
    const std::unique_ptr<RowOrders> orders = row_orders(permutations, d[0], nperm);
    SelectionInput in{REAL(x),
                      REAL(y),
                      d[0],
                      d[1],
                      d[2],
                      nperm,
                      count_setting(settings, "K"),
                      number_setting(settings, "R2thresh"),
                      number_setting(settings, "adjR2thresh"),
                      number_setting(settings, "R2more"),
                      count_setting(settings, "dfextra"),
                      number_setting(settings, "alpha")};
    in.layout = Layout::kColumnAfterColumn;
    // The permutation tests read the covariates' basis by its rows.
    Vector<double> basis_by_row(rank > 0 ? static_cast<std::size_t>(d[0]) * rank : 0);
    if (rank > 0) copy_rows(REAL(z), d[0], nullptr, rank, basis_by_row.data());
    in.covariates = rank > 0 ? basis_by_row.data() : nullptr;
    in.covariate_rank = rank;
    in.orders = orders.get();
    in.rules = &package.rules;
    SelectionOutcome outcome;
    run_selection(in,
                  SelectionOutput{REAL(VECTOR_ELT(out, 0)), INTEGER(VECTOR_ELT(out, 1)), REAL(VECTOR_ELT(out, 2)),
                                  REAL(VECTOR_ELT(out, 3)), REAL(VECTOR_ELT(out, 4)), INTEGER(VECTOR_ELT(out, 5)), &outcome},
                  thread_count_of(element(settings, "threads")));
    cells.take(outcome);
  });
  SET_VECTOR_ELT(out, 6, outcome_list(cells));
  UNPROTECT(1);
  return out;
}

// The number of distinct row orders of a design (see row_orders()), the unchanged one
// included.
SEXP C_design_size(SEXP source, SEXP n) {
  double size = 0;
  guarded_for_permutations("design size", [&] {
    if (!Rf_isInteger(n) || XLENGTH(n) != 1) throw Failure("the number of rows must be an integer");
    size = design_size(design_of(source, INTEGER(n)[0]));
  });
  return Rf_ScalarReal(size);
}

// The `count` row orders of n rows that a test takes from a design (see row_orders()):
// drawn from R's generator or, with `enumerate`, every order but the unchanged one. An
// integer matrix of count rows, each a permutation of 1..n (row order[r] to position r),
// for the tests that the R code makes itself.
SEXP C_row_orders(SEXP source, SEXP n, SEXP count) {
  if (!Rf_isInteger(n) || XLENGTH(n) != 1 || INTEGER(n)[0] < 1 || !Rf_isInteger(count) || XLENGTH(count) != 1 ||
      INTEGER(count)[0] < 0)
    refuse("row orders", "a design, a number of rows and a count are needed");
  const int rows = INTEGER(n)[0], total = INTEGER(count)[0];
  // Allocated first, so that no R object is made while C++ objects own memory.
  SEXP out = PROTECT(Rf_allocMatrix(INTSXP, total, rows));
  int *cells = INTEGER(out);
  guarded_for_permutations("row orders", [&] {
    if (Rf_isNull(source)) throw Failure("a design is needed");
    const std::unique_ptr<RowOrders> orders = row_orders(source, rows, total);
    Vector<int> order(static_cast<std::size_t>(rows));
    host::RandomScope generator;
    orders->start();
    for (int t = 0; t < total; ++t) {
      orders->next(order.data());
      for (int r = 0; r < rows; ++r) cells[static_cast<std::size_t>(r) * total + t] = order[static_cast<std::size_t>(r)] + 1;
    }
  });
  UNPROTECT(1);
  return out;
}

// The first row (1-based) of an integer matrix of row orders that is not a permutation of
// 1..n, and why: 1 for a value outside 1..n (or NA), 2 for a value twice; 0 0 when every
// row is one.
SEXP C_check_orders(SEXP orders) {
  if (TYPEOF(orders) != INTSXP || !Rf_isMatrix(orders)) refuse("row orders", "an integer matrix is needed");
  const int count = Rf_nrows(orders), n = Rf_ncols(orders);
  const int *cells = INTEGER(orders);
  int bad_row = 0, reason = 0;
  guarded_for_permutations("row orders", [&] {
    Vector<int> seen(static_cast<std::size_t>(n) + 1, -1);
    for (int t = 0; t < count && bad_row == 0; ++t)
      for (int r = 0; r < n; ++r) {
        const int v = cells[static_cast<std::size_t>(r) * count + t];
        if (v == NA_INTEGER || v < 1 || v > n) {
          bad_row = t + 1;
          reason = 1;
          break;
        }
        if (seen[static_cast<std::size_t>(v)] == t) {
          bad_row = t + 1;
          reason = 2;
          break;
        }
        seen[static_cast<std::size_t>(v)] = t;
      }
  });
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(out)[0] = bad_row;
  INTEGER(out)[1] = reason;
  UNPROTECT(1);
  return out;
}

}  // extern "C"
