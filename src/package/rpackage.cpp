// The R package's own compiled routines, beside the library: the preparation of the
// tables, the selection under the package's rules, the model with all of X (its fit for
// the global stop rule, and its permutation test), the reduction of a wide response and
// the thread count, the spatial eigenvector maps of sites.
// They live in a shared object of their own, rvarsift, which registers them for .Call;
// the library itself registers nothing and exports only its eighteen functions.
//
// Each routine checks what R hands it, does its work with every C++ object released
// before an error is raised, and builds its R result last.
#define R_NO_REMAP
#include "contract.h"  // first: no contraction into fused multiply-adds
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "containers.h"

#include "constants.h"
#include "decomposition.h"
#include "eigenmaps.h"
#include "global.h"
#include "host.h"
#include "orders.h"
#include "prepare.h"
#include "projection.h"
#include "selection.h"
#include "tables.h"
#include "threads.h"

namespace {

using namespace varsift;

// What R handed a routine is not what it takes: the R error of a failure of `routine`,
// as guarded() raises one (see host::raise_failure()). Call it only while no C++ object
// owns memory.
[[noreturn]] void refuse(const char *routine, const char *format, ...) __attribute__((format(printf, 2, 3)));
void refuse(const char *routine, const char *format, ...) {
  char reason[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  host::raise_failure(routine, reason);
}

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

// A table as R holds it, column after column: a double vector of rows x cols.
struct ColumnTable {
  const double *cells;
  int rows, cols;
};

ColumnTable column_table(SEXP cells, SEXP rows, SEXP cols, const char *what) {
  if (TYPEOF(cells) != REALSXP || !Rf_isInteger(rows) || !Rf_isInteger(cols) || XLENGTH(rows) != 1 ||
      XLENGTH(cols) != 1)
    throw Failure(formatted("%s must be a double vector with integer dimensions", what));
  const int r = INTEGER(rows)[0], c = INTEGER(cols)[0];
  if (r < 1 || c < 0 || static_cast<double>(r) * c != static_cast<double>(XLENGTH(cells)))
    throw Failure(formatted("%s does not have %d x %d cells", what, r, c));
  return ColumnTable{REAL(cells), r, c};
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

// The thread count R decided for the call (its argument, else the option varsift.threads,
// else every core, lowered to what the memory limit allows), which every routine that
// starts threads takes as `threads`: a single whole number from 1 to the most the pool
// takes.
int thread_count_of(SEXP threads) {
  if (!Rf_isInteger(threads) || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER ||
      INTEGER(threads)[0] < 1 || INTEGER(threads)[0] > kMaxThreads)
    throw Failure(formatted("the thread count must be a whole number from 1 to %d", kMaxThreads));
  return INTEGER(threads)[0];
}

// Threads worth starting, of the call's count, for a routine of about `work` multiply-adds.
int threads_for(SEXP threads, double work) { return threads_worth(thread_count_of(threads), {Phase{work, 1L << 30}}); }

// The element of a list by its name, or R_NilValue.
SEXP element(SEXP list, const char *name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

// A setting of the named list `settings`: one number, whole for a count. Throws Failure
// naming the setting when it is missing or not a number of that kind.
double number_setting(SEXP settings, const char *name) {
  SEXP value = element(settings, name);
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || XLENGTH(value) != 1)
    throw Failure(formatted("the setting %s must be one number", name));
  return TYPEOF(value) == REALSXP ? REAL(value)[0] : INTEGER(value)[0];
}

int count_setting(SEXP settings, const char *name) {
  const double value = number_setting(settings, name);
  if (!(value >= 0 && value <= INT_MAX && value == std::floor(value)))
    throw Failure(formatted("the setting %s must be a whole number from 0", name));
  return static_cast<int>(value);
}

// One stratum's scheme from its four integers: kind (0 none, 1 free, 2 series, 3 grid),
// mirror, and a grid's rows and columns.
Scheme scheme_of(SEXP values) {
  if (TYPEOF(values) != INTSXP || XLENGTH(values) != 4) throw Failure("a permutation scheme needs four integers");
  const int *v = INTEGER(values);
  if (v[0] < 0 || v[0] > 3) throw Failure("unknown permutation scheme");
  Scheme scheme;
  scheme.kind = static_cast<Scheme::Kind>(v[0]);
  scheme.mirror = v[1] != 0;
  scheme.rows = v[2];
  scheme.cols = v[3];
  return scheme;
}

// A stratum per row (0-based), or an empty vector for NULL.
Vector<int> strata_of(SEXP values, int n) {
  if (Rf_isNull(values)) return {};
  if (TYPEOF(values) != INTSXP || XLENGTH(values) != n) throw Failure("the strata of a design need one integer per row");
  Vector<int> strata(INTEGER(values), INTEGER(values) + n);
  for (int s : strata)
    if (s < 0) throw Failure("the strata of a design are numbered from 0");
  return strata;
}

// A design as the R code describes it: list(block, plot, within, plots, constant).
Design design_of(SEXP source, int n) {
  Design design;
  design.n = n;
  design.block = strata_of(element(source, "block"), n);
  design.plot = strata_of(element(source, "plot"), n);
  design.within = scheme_of(element(source, "within"));
  design.plots = scheme_of(element(source, "plots"));
  design.constant = Rf_asLogical(element(source, "constant")) == TRUE;
  return design;
}

// The row orders of a call's permutation tests, each test taking `count` of n rows, as
// the R code describes them: NULL for the free shuffles (null here), a list of kind
// "matrix" with an integer matrix `orders` (count x n, rows 1-based, checked in R), or
// a list of kind "design", drawn at random or, with `enumerate`, enumerated.
std::unique_ptr<RowOrders> row_orders(SEXP source, int n, long count) {
  if (Rf_isNull(source)) return nullptr;
  SEXP kind = element(source, "kind");
  if (TYPEOF(kind) != STRSXP || XLENGTH(kind) != 1) throw Failure("permutations: a kind is needed");
  const std::string what = CHAR(STRING_ELT(kind, 0));
  if (what == "matrix") {
    SEXP orders = element(source, "orders");
    if (TYPEOF(orders) != INTSXP || !Rf_isMatrix(orders) || Rf_nrows(orders) != count || Rf_ncols(orders) != n)
      throw Failure(formatted("permutations: the matrix of row orders does not have %ld x %d cells", count, n));
    return std::make_unique<GivenOrders>(INTEGER(orders), count, n);
  }
  if (what == "design") {
    const Design design = design_of(source, n);
    if (Rf_asLogical(element(source, "enumerate")) == TRUE) {
      auto all = std::make_unique<DesignEnumeration>(design);
      if (all->count() != count) throw Failure("permutations: the enumeration does not have the stated count");
      return all;
    }
    return std::make_unique<DesignDraws>(design, count);
  }
  throw Failure(formatted("permutations: unknown kind %s", what.c_str()));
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

SEXP named(SEXP list, const char *const *names, int count) {
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(1);
  return list;
}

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

// The package's rules of a call: list(term_starts = NULL or 0-based integers, global,
// verbose).
struct RulesCells {
  Vector<int> term_starts;
  PackageRules rules;
};

// The R function that takes the call's progress (see host::report_progress()), or none.
const void *progress_reporter(SEXP reporter) {
  if (Rf_isNull(reporter)) return nullptr;
  if (!Rf_isFunction(reporter)) throw Failure("the progress reporter must be a function");
  return reporter;
}

void read_rules(SEXP source, RulesCells &cells) {
  SEXP starts = element(source, "term_starts");
  if (!Rf_isNull(starts)) {
    if (TYPEOF(starts) != INTSXP || XLENGTH(starts) < 2) throw Failure("the terms need at least two starts");
    cells.term_starts.assign(INTEGER(starts), INTEGER(starts) + XLENGTH(starts));
    cells.rules.term_starts = cells.term_starts.data();
    cells.rules.terms = static_cast<int>(cells.term_starts.size()) - 1;
  }
  cells.rules.global = Rf_asLogical(element(source, "global")) == TRUE;
  cells.rules.verbose = Rf_asLogical(element(source, "verbose")) == TRUE;
  cells.rules.progress = progress_reporter(element(source, "progress"));
}

}  // namespace

namespace {

// The fingerprint's hash (see C_fingerprint).
constexpr std::uint64_t kFingerprintOffset = 0xcbf29ce484222325ULL;
inline void fingerprint_step(std::uint64_t &h, std::uint64_t word) {
  h = (h ^ word) * 0x100000001b3ULL;
}

// A plain column of the run: its doubles, or its integer or logical cells.
struct RunPart {
  const double *doubles;
  const int *integers;
  R_xlen_t first, length;  // where it starts in the run
};

std::uint64_t word_of(double value) {
  std::uint64_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The eight lanes of the block of the run's words [first, last), found in `parts`, into
// `out` (hashed in a local array: lanes in shared memory would go through it, and share
// their cache line with another thread's block).
void hash_block(const Vector<RunPart> &parts, R_xlen_t first, R_xlen_t last, std::uint64_t *out) {
  constexpr int kLanes = 8;
  std::uint64_t lanes[kLanes];
  for (int l = 0; l < kLanes; ++l) lanes[l] = kFingerprintOffset;
  std::size_t part = static_cast<std::size_t>(
      std::upper_bound(parts.begin(), parts.end(), first, [](R_xlen_t at, const RunPart &p) { return at < p.first; }) -
      parts.begin() - 1);
  for (R_xlen_t at = first; at < last; ++part) {
    const RunPart &p = parts[part];
    const R_xlen_t end = std::min(last, p.first + p.length);
    R_xlen_t k = at - p.first;
    const R_xlen_t stop = end - p.first;
    if (p.doubles != nullptr) {
      for (; k < stop && (p.first + k - first) % kLanes != 0; ++k)
        fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(p.doubles[k]));
      for (; k + kLanes <= stop; k += kLanes)
        for (int l = 0; l < kLanes; ++l) fingerprint_step(lanes[l], word_of(p.doubles[k + l]));
      for (; k < stop; ++k) fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(p.doubles[k]));
    } else {
      for (; k < stop; ++k) {
        const int v = p.integers[k];
        fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(v == NA_INTEGER ? NA_REAL : static_cast<double>(v)));
      }
    }
    at = end;
  }
  std::copy(lanes, lanes + kLanes, out);
}

}  // namespace

extern "C" {

// The library's constants that the R code needs: list(singular_value_floor,
// tie_tolerance, max_threads, scheme_codes), the last naming the codes of the schemes of
// a design's strata.
SEXP C_constants(void) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(kSingularValueFloor));
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(kTieTolerance));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(kMaxThreads));
  SEXP codes = Rf_allocVector(INTSXP, 4);
  SET_VECTOR_ELT(out, 3, codes);
  static const char *const scheme_names[] = {"none", "free", "series", "grid"};
  const Scheme::Kind kinds[] = {Scheme::kNone, Scheme::kFree, Scheme::kSeries, Scheme::kGrid};
  for (int i = 0; i < 4; ++i) INTEGER(codes)[i] = kinds[i];
  named(codes, scheme_names, 4);
  static const char *const names[] = {"singular_value_floor", "tie_tolerance", "max_threads", "scheme_codes"};
  named(out, names, 4);
  UNPROTECT(1);
  return out;
}

// The number of threads a call uses when varsift.threads is not set.
SEXP C_default_threads(void) { return Rf_ScalarInteger(host::default_threads()); }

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
  return Rf_ScalarInteger(widest_model(INTEGER(m)[0], &rules, INTEGER(steps)[0], INTEGER(n)[0]));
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

// Y (column after column, n x p) times an orthonormal basis of its row space: an
// n x rank matrix (R's layout) with the same YY'.
SEXP C_row_space(SEXP y, SEXP n, SEXP p, SEXP threads) {
  if (!Rf_isInteger(n) || !Rf_isInteger(p) || XLENGTH(n) != 1 || XLENGTH(p) != 1)
    refuse("response reduction", "integer dimensions are needed");
  const int rows = INTEGER(n)[0], cols = INTEGER(p)[0], most = rows < cols ? rows : cols;
  // The rank is at most min(n, p): room for that many columns, trimmed afterwards, so
  // that no R object is allocated while C++ objects own memory.
  SEXP full = PROTECT(Rf_allocMatrix(REALSXP, rows, most));
  int rank = 0;
  guarded("response reduction", [&] {
    const ColumnTable columns = column_table(y, n, p, "Y");
    WorkerPool pool(threads_for(threads, static_cast<double>(rows) * rows * cols / 2));
    InterruptPoll poll;
    const Vector<double> coordinates = row_space_coordinates(columns.cells, rows, cols, rank, pool, poll);
    std::copy(coordinates.begin(), coordinates.end(), REAL(full));
  });
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, rows, rank));
  std::copy(REAL(full), REAL(full) + static_cast<std::size_t>(rows) * rank, REAL(out));
  UNPROTECT(2);
  return out;
}

// The count of NA, NaN and infinite cells of a double vector and the first of them
// (0-based; -1 when there is none).
SEXP C_non_finite(SEXP cells) {
  if (TYPEOF(cells) != REALSXP) refuse("non-finite cells", "a double vector is needed");
  const NonFinite found = non_finite_cells(REAL(cells), static_cast<std::size_t>(XLENGTH(cells)));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = found.count;
  REAL(out)[1] = found.first;
  UNPROTECT(1);
  return out;
}

// What the formula form asks of each of a list's values, in one pass (y ~ . on a wide
// data frame has one value per column, and R's own checks cost a microsecond per value
// and pass): whether it is a plain numeric vector (double or integer, no class, no dim),
// its rows (the first dim, else its length), and whether it has a missing cell. Rows and
// missing cells are NA for a classed value, whose methods must say, and missing cells
// for values that are not atomic.
SEXP C_column_facts(SEXP values) {
  if (TYPEOF(values) != VECSXP) refuse("column facts", "a list is needed");
  const R_xlen_t count = XLENGTH(values);
  SEXP plain = PROTECT(Rf_allocVector(LGLSXP, count));
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP missing = PROTECT(Rf_allocVector(LGLSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP v = VECTOR_ELT(values, i);
    const int type = TYPEOF(v);
    SEXP dim = Rf_getAttrib(v, R_DimSymbol);
    const bool classed = OBJECT(v) != 0;
    LOGICAL(plain)[i] = (type == REALSXP || type == INTSXP) && !classed && Rf_isNull(dim);
    if (classed) {
      INTEGER(rows)[i] = NA_INTEGER;
    } else if (TYPEOF(dim) == INTSXP && XLENGTH(dim) >= 1) {
      INTEGER(rows)[i] = INTEGER(dim)[0];
    } else {
      INTEGER(rows)[i] = Rf_xlength(v) > INT_MAX ? NA_INTEGER : static_cast<int>(Rf_xlength(v));
    }
    int has_missing = NA_LOGICAL;
    if (!classed) {
      const R_xlen_t cells = Rf_xlength(v);
      switch (type) {
        case NILSXP: has_missing = 0; break;
        case REALSXP: {
          const double *x = REAL(v);
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = ISNAN(x[c]);
          break;
        }
        case INTSXP:
        case LGLSXP: {
          const int *x = type == INTSXP ? INTEGER(v) : LOGICAL(v);
          const int na = type == INTSXP ? NA_INTEGER : NA_LOGICAL;
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = x[c] == na;
          break;
        }
        case STRSXP:
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = STRING_ELT(v, c) == NA_STRING;
          break;
        default: break;
      }
    }
    LOGICAL(missing)[i] = has_missing;
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, plain);
  SET_VECTOR_ELT(out, 1, rows);
  SET_VECTOR_ELT(out, 2, missing);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("plain"));
  SET_STRING_ELT(names, 1, Rf_mkChar("rows"));
  SET_STRING_ELT(names, 2, Rf_mkChar("missing"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(5);
  return out;
}

// X and Y (double matrices with the same rows, at least two) prepared for the library:
// the constant columns of X, the kept ones (1-based), X's kept columns prepared (a
// matrix, as R holds it), whether each of them is unusable without scaling, the prepared
// Y and whether it is constant as a whole. flags: centerY, scaleY, centerX, scaleX.
SEXP C_prepare_tables(SEXP x, SEXP y, SEXP flags, SEXP threads, SEXP y_names, SEXP narrow) {
  if (TYPEOF(x) != REALSXP || TYPEOF(y) != REALSXP || !Rf_isMatrix(x) || !Rf_isMatrix(y) ||
      TYPEOF(flags) != LGLSXP || XLENGTH(flags) != 4 ||
      !(Rf_isNull(y_names) || (TYPEOF(y_names) == STRSXP && XLENGTH(y_names) == Rf_ncols(y))) ||
      TYPEOF(narrow) != LGLSXP || XLENGTH(narrow) != 1)
    refuse("preparation", "double matrices, four flags, the response's column names and a flag are needed");
  const int n = Rf_nrows(x), m = Rf_ncols(x), p = Rf_ncols(y);
  if (n < 2 || Rf_nrows(y) != n) refuse("preparation", "X and Y need the same rows, at least two");
  const Preparation how{LOGICAL(flags)[0] == TRUE, LOGICAL(flags)[1] == TRUE, LOGICAL(flags)[2] == TRUE,
                        LOGICAL(flags)[3] == TRUE};
  // A centred response with at least as many columns as rows may go straight to its
  // row-space coordinates (see C_row_space), read through its preparation: the same
  // doubles without the prepared table, which would be as large as Y.
  const bool may_narrow = LOGICAL(narrow)[0] == TRUE && how.centerY && p >= n;
  // Every R object is allocated while no C++ object owns memory, so that an allocation
  // that fails (an R error) skips no destructor: first the outputs whose sizes are
  // known, then, once the constant columns are known, those of the kept columns.
  SEXP constant = PROTECT(Rf_allocVector(LGLSXP, m));
  SEXP coordinates = PROTECT(may_narrow ? Rf_allocMatrix(REALSXP, n, n) : R_NilValue);
  int y_constant = 0, kept = 0, rank = 0;
  // Each cell goes through about ten passes, a few of them with a division: some sixty
  // multiply-adds' time, in the units threads_worth() counts.
  const double cells = static_cast<double>(n) * (static_cast<double>(m) + p) * 60;
  guarded("preparation", [&] {
    WorkerPool pool(threads_for(threads, cells));
    InterruptPoll poll;
    const ExplanatoryColumns columns = explanatory_columns(REAL(x), n, m, pool, poll);
    for (int j = 0; j < m; ++j) LOGICAL(constant)[j] = columns.constant[static_cast<std::size_t>(j)];
    kept = static_cast<int>(columns.kept.size());
    if (!may_narrow) return;
    PreparedResponse response;
    if (!response_preparation(REAL(y), n, p, how, response, pool, poll)) return;
    const RowPreparation read{response.scale, response.shift.data(), how.scaleY ? response.divisor.data() : nullptr};
    const Vector<double> axes = row_space_coordinates(REAL(y), n, p, rank, pool, poll, &read);
    std::copy(axes.begin(), axes.end(), REAL(coordinates));
  });
  // Without coordinates (a table that may be constant, one without variance), the
  // prepared table itself.
  const bool narrowed = rank > 0;
  SEXP y_out = PROTECT(narrowed ? Rf_allocMatrix(REALSXP, n, rank) : Rf_allocMatrix(REALSXP, n, p));
  if (narrowed) {
    std::copy(REAL(coordinates), REAL(coordinates) + static_cast<std::size_t>(n) * rank, REAL(y_out));
  } else {
    guarded("preparation", [&] {
      WorkerPool pool(threads_for(threads, cells));
      InterruptPoll poll;
      y_constant = prepare_response(REAL(y), n, p, how, REAL(y_out), pool, poll);
    });
  }
  SEXP kept_columns = PROTECT(Rf_allocVector(INTSXP, kept)), x_out = PROTECT(Rf_allocMatrix(REALSXP, n, kept)),
       unusable = PROTECT(Rf_allocVector(LGLSXP, kept));
  for (int j = 0, c = 0; j < m; ++j)
    if (!LOGICAL(constant)[j]) INTEGER(kept_columns)[c++] = j + 1;
  if (kept > 0)
    guarded("preparation", [&] {
      WorkerPool pool(threads_for(threads, cells));
      InterruptPoll poll;
      ExplanatoryColumns columns;
      columns.kept.assign(INTEGER(kept_columns), INTEGER(kept_columns) + kept);
      Vector<char> bad;
      prepare_explanatory(REAL(x), n, columns, how, REAL(x_out), bad, pool, poll);
      for (int c = 0; c < kept; ++c) LOGICAL(unusable)[c] = bad[static_cast<std::size_t>(c)];
    });
  const char *names[] = {"constant", "kept", "x", "unusable", "y", "y_constant", "narrowed"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7)), labels = PROTECT(Rf_allocVector(STRSXP, 7));
  SET_VECTOR_ELT(out, 0, constant);
  SET_VECTOR_ELT(out, 1, kept_columns);
  SET_VECTOR_ELT(out, 2, x_out);
  SET_VECTOR_ELT(out, 3, unusable);
  // The response's column names are set here: naming a large matrix in R, once it has
  // passed through the list, copies it. (Coordinates have no names.)
  if (!Rf_isNull(y_names) && !narrowed) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, y_names);
    Rf_setAttrib(y_out, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(out, 4, y_out);
  SET_VECTOR_ELT(out, 5, Rf_ScalarLogical(y_constant));
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(narrowed));
  for (int i = 0; i < 7; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(8);
  return out;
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

// list(values, axes, negative) of gower_axes() for a double vector of dissimilarities,
// its integer size and the three doubles: the eigenvalues, the axes of those above
// rounding and the count of those negative beyond it (the last ones).
SEXP C_gower_axes(SEXP dissimilarities, SEXP size, SEXP scale, SEXP added_square, SEXP added_linear) {
  if (TYPEOF(dissimilarities) != REALSXP || !Rf_isInteger(size) || XLENGTH(size) != 1 || !Rf_isReal(scale) ||
      XLENGTH(scale) != 1 || !Rf_isReal(added_square) || XLENGTH(added_square) != 1 || !Rf_isReal(added_linear) ||
      XLENGTH(added_linear) != 1)
    refuse("principal coordinates", "a double vector, an integer size and three doubles are needed");
  const int n = INTEGER(size)[0];
  if (n < 2 || static_cast<double>(n) * (n - 1) / 2 != static_cast<double>(XLENGTH(dissimilarities)))
    refuse("principal coordinates", "the dissimilarities do not fill a dist object of size %d", n);
  // Room for every axis, trimmed afterwards, so that no R object is allocated while C++
  // objects own memory.
  SEXP values = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP full = PROTECT(Rf_allocMatrix(REALSXP, n, n));
  int kept = 0;
  guarded("principal coordinates", [&] {
    InterruptPoll poll;
    kept = gower_axes(REAL(dissimilarities), n, REAL(scale)[0], REAL(added_square)[0], REAL(added_linear)[0],
                      REAL(values), REAL(full), poll);
  });
  SEXP axes = PROTECT(Rf_allocMatrix(REALSXP, n, kept));
  std::copy(REAL(full), REAL(full) + static_cast<std::size_t>(n) * kept, REAL(axes));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, values);
  SET_VECTOR_ELT(out, 1, axes);
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(negative_beyond_rounding(REAL(values), n)));
  static const char *const names[] = {"values", "axes", "negative"};
  named(out, names, 3);
  UNPROTECT(4);
  return out;
}

// What eigenmaps() computed, held for R by an external pointer while the R result is
// allocated: an allocation that fails there unwinds without destructors, and the
// pointer's finalizer frees the tables then.
void free_eigenmaps(SEXP holder) {
  delete static_cast<Eigenmaps *>(R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
}

// The eigenvector maps of n sites given by coordinates (a double matrix of n rows, or
// NULL) or by dissimilarities (a double vector in R's dist order, or NULL), with a
// double threshold (NA for the longest edge of a minimum spanning tree) and whether to
// keep every map of a positive eigenvalue, and the thread count. Returns list(problem, threshold, positive,
// expectation, values, moran, maps): problem is c(kind, site, site, distance) with kind
// 0 for none, 1 for the first two sites at distance zero, 2 for the first site without
// a neighbour and the distance to its nearest site (sites 1-based); the rest are empty
// when there is one.
SEXP C_eigenmaps(SEXP coordinates, SEXP dissimilarities, SEXP size, SEXP threshold, SEXP keep_all, SEXP threads) {
  if (!Rf_isInteger(size) || XLENGTH(size) != 1 || !Rf_isReal(threshold) || XLENGTH(threshold) != 1 ||
      TYPEOF(keep_all) != LGLSXP || XLENGTH(keep_all) != 1 || Rf_isNull(coordinates) == Rf_isNull(dissimilarities))
    refuse("eigenmaps", "coordinates or dissimilarities, an integer size, a double threshold and a flag are needed");
  EigenmapSites sites;
  sites.n = INTEGER(size)[0];
  const int n = sites.n;
  if (n < 2 || n == NA_INTEGER) refuse("eigenmaps", "at least two sites are needed");
  if (!Rf_isNull(coordinates)) {
    if (TYPEOF(coordinates) != REALSXP || !Rf_isMatrix(coordinates) || Rf_nrows(coordinates) != n)
      refuse("eigenmaps", "the coordinates must be a double matrix of %d rows", n);
    sites.coordinates = REAL(coordinates);
    sites.dims = Rf_ncols(coordinates);
  } else {
    if (TYPEOF(dissimilarities) != REALSXP || static_cast<double>(n) * (n - 1) / 2 != static_cast<double>(XLENGTH(dissimilarities)))
      refuse("eigenmaps", "the dissimilarities do not fill a dist object of size %d", n);
    sites.dissimilarities = REAL(dissimilarities);
  }
  sites.threshold = ISNAN(REAL(threshold)[0]) ? std::nan("") : REAL(threshold)[0];
  if (!ISNAN(REAL(threshold)[0]) && !(sites.threshold > 0 && std::isfinite(sites.threshold)))
    refuse("eigenmaps", "the threshold must be positive and finite");
  sites.keep_all = LOGICAL(keep_all)[0] == TRUE;

  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, free_eigenmaps, TRUE);
  guarded("eigenmaps", [&] {
    sites.threads = thread_count_of(threads);
    std::unique_ptr<Eigenmaps> maps = std::make_unique<Eigenmaps>();
    InterruptPoll poll;
    eigenmaps(sites, *maps, poll);
    R_SetExternalPtrAddr(holder, maps.release());
  });
  const Eigenmaps &maps = *static_cast<const Eigenmaps *>(R_ExternalPtrAddr(holder));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
  SEXP problem = Rf_allocVector(REALSXP, 4);
  SET_VECTOR_ELT(out, 0, problem);
  REAL(problem)[0] = maps.problem.kind;
  REAL(problem)[1] = maps.problem.first + 1;
  REAL(problem)[2] = maps.problem.second + 1;
  REAL(problem)[3] = maps.problem.nearest;
  SET_VECTOR_ELT(out, 1, Rf_ScalarReal(maps.threshold));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(maps.positive));
  SET_VECTOR_ELT(out, 3, Rf_ScalarReal(maps.expectation));
  SEXP values = Rf_allocVector(REALSXP, maps.kept);
  SET_VECTOR_ELT(out, 4, values);
  std::copy(maps.values.begin(), maps.values.end(), REAL(values));
  SEXP moran = Rf_allocVector(REALSXP, maps.kept);
  SET_VECTOR_ELT(out, 5, moran);
  std::copy(maps.moran.begin(), maps.moran.end(), REAL(moran));
  SEXP table = Rf_allocMatrix(REALSXP, n, maps.kept);
  SET_VECTOR_ELT(out, 6, table);
  std::copy(maps.maps.begin(), maps.maps.end(), REAL(table));
  free_eigenmaps(holder);
  static const char *const names[] = {"problem", "threshold", "positive", "expectation", "values", "moran", "maps"};
  named(out, names, 7);
  UNPROTECT(2);
  return out;
}

// A fingerprint of a table's cells, for telling data that have changed from the same data
// found again: `plain`, a list of numeric or logical vectors, read as one run of doubles
// (integer and logical cells as as.double() gives them), then `coded`, a list of integer
// codes and character levels, each with its length. FNV-1a over 64-bit words: every
// step is a bijection of the running value (and, for a given running value, of the
// word), so a change of any one word changes the result. The run is cut into blocks of
// a fixed 2^16 words, each hashed in eight interleaved lanes (word k of the block to
// lane k % 8) and its lanes then mixed in turn into the running value, block after
// block: the same guarantee, without one long chain of dependent multiplications, and
// the blocks hashed on `threads` threads (the count changes nothing). Returned as 16
// hexadecimal digits.
SEXP C_fingerprint(SEXP plain, SEXP coded, SEXP threads) {
  if (TYPEOF(plain) != VECSXP || TYPEOF(coded) != VECSXP) refuse("fingerprint", "two lists are needed");
  // Every column's kind is checked before any C++ object owns memory.
  for (R_xlen_t i = 0; i < XLENGTH(plain); ++i) {
    const int type = TYPEOF(VECTOR_ELT(plain, i));
    if (type != REALSXP && type != INTSXP && type != LGLSXP) refuse("fingerprint", "plain columns must be numeric or logical");
  }
  for (R_xlen_t i = 0; i < XLENGTH(coded); ++i) {
    const int type = TYPEOF(VECTOR_ELT(coded, i));
    if (type != INTSXP && type != STRSXP)
      refuse("fingerprint", "coded columns must be integer codes or character levels");
  }
  std::uint64_t h = kFingerprintOffset;
  const auto mix = [&](std::uint64_t word) { fingerprint_step(h, word); };
  // The cells' addresses are taken here, on the calling thread.
  Vector<RunPart> parts;
  R_xlen_t cells = 0;
  for (R_xlen_t i = 0; i < XLENGTH(plain); ++i) {
    SEXP column = VECTOR_ELT(plain, i);
    const R_xlen_t length = XLENGTH(column);
    RunPart part{nullptr, nullptr, cells, length};
    if (TYPEOF(column) == REALSXP) part.doubles = REAL(column);
    else if (TYPEOF(column) == INTSXP) part.integers = INTEGER(column);
    else part.integers = LOGICAL(column);
    if (length > 0) parts.push_back(part);
    cells += length;
  }
  constexpr R_xlen_t kBlockWords = R_xlen_t{1} << 16;
  const R_xlen_t blocks = (cells + kBlockWords - 1) / kBlockWords;
  Vector<std::uint64_t> block_lanes(static_cast<std::size_t>(blocks) * 8);
  guarded("fingerprint", [&] {
    WorkerPool pool(threads_for(threads, 16.0 * static_cast<double>(cells)));
    InterruptPoll poll;
    pool.run(blocks, [&](long b, int) {
      hash_block(parts, b * kBlockWords, std::min(cells, (b + 1) * kBlockWords), block_lanes.data() + static_cast<std::size_t>(b) * 8);
    }, poll);
  });
  for (std::uint64_t lane : block_lanes) mix(lane);
  mix(static_cast<std::uint64_t>(cells));
  for (R_xlen_t i = 0; i < XLENGTH(coded); ++i) {
    SEXP item = VECTOR_ELT(coded, i);
    const R_xlen_t length = XLENGTH(item);
    mix(static_cast<std::uint64_t>(TYPEOF(item)));
    mix(static_cast<std::uint64_t>(length));
    if (TYPEOF(item) == INTSXP) {
      const int *v = INTEGER(item);
      for (R_xlen_t k = 0; k < length; ++k) mix(static_cast<std::uint32_t>(v[k]));
    } else {
      for (R_xlen_t k = 0; k < length; ++k) {
        SEXP text = STRING_ELT(item, k);
        if (text == NA_STRING) {
          mix(~0ULL);
          continue;
        }
        const char *c = CHAR(text);
        const std::size_t bytes = std::strlen(c);
        mix(bytes);
        for (std::size_t b = 0; b < bytes; ++b) mix(static_cast<unsigned char>(c[b]));
      }
    }
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return Rf_mkString(hex);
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

// Draws of the library's generator as its permutation tests make them, for the tests
// against R's own: `count` uniforms (bounds and shuffles NULL), one index below each of
// `bounds`, or the global test's shuffles of rows 0 .. n - 1 for each n of `shuffles`,
// each continuing from the order the last one left when that has n rows (a list of the
// orders).
SEXP C_draws(SEXP count, SEXP bounds, SEXP shuffles) {
  const bool indices = !Rf_isNull(bounds), orders = !Rf_isNull(shuffles);
  if ((indices && TYPEOF(bounds) != INTSXP) || (orders && TYPEOF(shuffles) != INTSXP) || (indices && orders) ||
      (!indices && !orders && (!Rf_isInteger(count) || XLENGTH(count) != 1)))
    refuse("draws", "a count, integer bounds or integer shuffle sizes are needed");
  const R_xlen_t size = indices ? XLENGTH(bounds) : orders ? XLENGTH(shuffles) : std::max(INTEGER(count)[0], 0);
  SEXP out = PROTECT(Rf_allocVector(indices ? INTSXP : orders ? VECSXP : REALSXP, size));
  for (R_xlen_t k = 0; orders && k < size; ++k) {
    const int rows = INTEGER(shuffles)[k];
    if (rows < 1) refuse("draws", "shuffle sizes must be at least 1");
    SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, rows));
  }
  guarded("draws", [&] {
    host::RandomScope generator;
    if (orders) {
      Vector<int> current;
      for (R_xlen_t k = 0; k < size; ++k) {
        const int rows = INTEGER(shuffles)[k];
        if (current.size() != static_cast<std::size_t>(rows)) {
          current.resize(static_cast<std::size_t>(rows));
          for (int r = 0; r < rows; ++r) current[static_cast<std::size_t>(r)] = r;
        }
        host::shuffle_as_sample(current.data(), rows);
        std::copy_n(current.data(), rows, INTEGER(VECTOR_ELT(out, k)));
      }
      return;
    }
    if (!indices) {
      host::uniforms(REAL(out), static_cast<long>(size));
      return;
    }
    for (R_xlen_t k = 0; k < size; ++k) {
      const int bound = INTEGER(bounds)[k];
      if (bound < 1) throw Failure("bounds must be at least 1");
      INTEGER(out)[k] = host::uniform_index(bound);
    }
  });
  UNPROTECT(1);
  return out;
}

// The calling thread's seconds in the pools' jobs since the last call of this routine
// (preparing items, running items, waiting for the workers), which it then sets back to
// 0; they are counted from now on while `count` is TRUE.
SEXP C_calling_shares(SEXP count) {
  if (!Rf_isLogical(count) || XLENGTH(count) != 1 || LOGICAL(count)[0] == NA_LOGICAL)
    refuse("calling_shares", "count must be TRUE or FALSE");
  CallingThreadShares &shares = calling_thread_shares();
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  REAL(out)[0] = shares.preparing;
  REAL(out)[1] = shares.working;
  REAL(out)[2] = shares.waiting;
  shares = CallingThreadShares{};
  shares.counting = LOGICAL(count)[0] != 0;
  UNPROTECT(1);
  return out;
}

static const R_CallMethodDef kRoutines[] = {
    {"C_constants", reinterpret_cast<DL_FUNC>(&C_constants), 0},
    {"C_default_threads", reinterpret_cast<DL_FUNC>(&C_default_threads), 0},
    {"C_global_fit", reinterpret_cast<DL_FUNC>(&C_global_fit), 7},
    {"C_global_test", reinterpret_cast<DL_FUNC>(&C_global_test), 13},
    {"C_fit_statistics", reinterpret_cast<DL_FUNC>(&C_fit_statistics), 4},
    {"C_widest_model", reinterpret_cast<DL_FUNC>(&C_widest_model), 4},
    {"C_rank", reinterpret_cast<DL_FUNC>(&C_rank), 5},
    {"C_design_size", reinterpret_cast<DL_FUNC>(&C_design_size), 2},
    {"C_check_orders", reinterpret_cast<DL_FUNC>(&C_check_orders), 1},
    {"C_row_orders", reinterpret_cast<DL_FUNC>(&C_row_orders), 3},
    {"C_row_space", reinterpret_cast<DL_FUNC>(&C_row_space), 4},
    {"C_non_finite", reinterpret_cast<DL_FUNC>(&C_non_finite), 1},
    {"C_column_facts", reinterpret_cast<DL_FUNC>(&C_column_facts), 1},
    {"C_prepare_tables", reinterpret_cast<DL_FUNC>(&C_prepare_tables), 6},
    {"C_forward_selection", reinterpret_cast<DL_FUNC>(&C_forward_selection), 8},
    {"C_gower_axes", reinterpret_cast<DL_FUNC>(&C_gower_axes), 5},
    {"C_eigenmaps", reinterpret_cast<DL_FUNC>(&C_eigenmaps), 6},
    {"C_fingerprint", reinterpret_cast<DL_FUNC>(&C_fingerprint), 3},
    {"C_draws", reinterpret_cast<DL_FUNC>(&C_draws), 3},
    {"C_calling_shares", reinterpret_cast<DL_FUNC>(&C_calling_shares), 1},
    {nullptr, nullptr, 0}};

attribute_visible void R_init_rvarsift(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, kRoutines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}

}  // extern "C"
