// What the routines for .Call read of R's values, and the lists they hand back.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "arguments.h"

#include <R.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "constants.h"
#include "host.h"
#include "threads.h"

namespace varsift {

// The message is formatted into an array on the stack, so the text itself owns no heap memory when
// the error is raised. A message longer than 1023 characters is cut there.
void refuse(const char *routine, const char *format, ...) {
  char reason[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  host::raise_failure(routine, reason);
}

ColumnTable column_table(SEXP cells, SEXP rows, SEXP cols, const char *what) {
  // The types and lengths are tested before INTEGER() and REAL() read anything. Rf_isInteger() is
  // false for a factor, so factor codes do not pass as dimensions.
  if (TYPEOF(cells) != REALSXP || !Rf_isInteger(rows) || !Rf_isInteger(cols) || XLENGTH(rows) != 1 ||
      XLENGTH(cols) != 1)
    throw Failure(formatted("%s must be a double vector with integer dimensions", what));
  const int r = INTEGER(rows)[0], c = INTEGER(cols)[0];
  // The product is taken in doubles because it can pass INT_MAX: 50000 x 50000 is 2.5e9.
  // NA_INTEGER is the smallest int, so either comparison with a bound refuses it. Zero columns
  // pass when the vector is empty.
  if (r < 1 || c < 0 || static_cast<double>(r) * c != static_cast<double>(XLENGTH(cells)))
    throw Failure(formatted("%s does not have %d x %d cells", what, r, c));
  // The table points into R's own vector, so it holds only as long as R keeps that vector.
  return ColumnTable{REAL(cells), r, c};
}

int thread_count_of(SEXP threads) {
  if (!Rf_isInteger(threads) || XLENGTH(threads) != 1 || INTEGER(threads)[0] == NA_INTEGER ||
      INTEGER(threads)[0] < 1 || INTEGER(threads)[0] > kMaxThreads)
    throw Failure(formatted("the thread count must be a whole number from 1 to %d", kMaxThreads));
  return INTEGER(threads)[0];
}

int threads_for(SEXP threads, double work) { return threads_worth(thread_count_of(threads), {Phase{work, 1L << 30}}); }

SEXP element(SEXP list, const char *name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  // The first of duplicate names wins. A missing name and an element that is NULL both give
  // R_NilValue, so callers treat them alike.
  for (R_xlen_t i = 0; i < XLENGTH(list); ++i)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

double number_setting(SEXP settings, const char *name) {
  SEXP value = element(settings, name);
  if ((TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP) || XLENGTH(value) != 1)
    throw Failure(formatted("the setting %s must be one number", name));
  // An integer NA comes out as -2147483648 rather than NaN; count_setting() then refuses it as
  // negative.
  return TYPEOF(value) == REALSXP ? REAL(value)[0] : INTEGER(value)[0];
}

int count_setting(SEXP settings, const char *name) {
  const double value = number_setting(settings, name);
  // Stated as a negated range so that NaN, which fails every comparison, is refused too. 2.5 fails
  // because its floor is 2, and the upper bound keeps the cast to int defined.
  if (!(value >= 0 && value <= INT_MAX && value == std::floor(value)))
    throw Failure(formatted("the setting %s must be a whole number from 0", name));
  return static_cast<int>(value);
}

Scheme scheme_of(SEXP values) {
  if (TYPEOF(values) != INTSXP || XLENGTH(values) != 4) throw Failure("a permutation scheme needs four integers");
  const int *v = INTEGER(values);
  // The range is tested before the cast, so no value outside 0 to 3 becomes a Kind.
  if (v[0] < 0 || v[0] > 3) throw Failure("unknown permutation scheme");
  Scheme scheme;
  scheme.kind = static_cast<Scheme::Kind>(v[0]);
  scheme.mirror = v[1] != 0;
  scheme.rows = v[2];
  scheme.cols = v[3];
  return scheme;
}

Vector<int> strata_of(SEXP values, int n) {
  if (Rf_isNull(values)) return {};
  if (TYPEOF(values) != INTSXP || XLENGTH(values) != n) throw Failure("the strata of a design need one integer per row");
  Vector<int> strata(INTEGER(values), INTEGER(values) + n);
  // This also refuses NA, which R stores as the smallest int.
  for (int s : strata)
    if (s < 0) throw Failure("the strata of a design are numbered from 0");
  return strata;
}

Design design_of(SEXP source, int n) {
  Design design;
  design.n = n;
  // An absent block or plot leaves an empty vector, whereas an absent scheme below fails, since
  // NULL is not an integer vector.
  design.block = strata_of(element(source, "block"), n);
  design.plot = strata_of(element(source, "plot"), n);
  design.within = scheme_of(element(source, "within"));
  design.plots = scheme_of(element(source, "plots"));
  // Rf_asLogical() gives NA for NULL, so comparing with TRUE makes an absent or NA flag false.
  design.constant = Rf_asLogical(element(source, "constant")) == TRUE;
  return design;
}

std::unique_ptr<RowOrders> row_orders(SEXP source, int n, long count) {
  if (Rf_isNull(source)) return nullptr;
  SEXP kind = element(source, "kind");
  if (TYPEOF(kind) != STRSXP || XLENGTH(kind) != 1) throw Failure("permutations: a kind is needed");
  const std::string what = CHAR(STRING_ELT(kind, 0));
  if (what == "matrix") {
    SEXP orders = element(source, "orders");
    // Rf_isMatrix() is needed because Rf_nrows() and Rf_ncols() take a plain vector as a single
    // column, which would pass when n is 1.
    if (TYPEOF(orders) != INTSXP || !Rf_isMatrix(orders) || Rf_nrows(orders) != count || Rf_ncols(orders) != n)
      throw Failure(formatted("permutations: the matrix of row orders does not have %ld x %d cells", count, n));
    return std::make_unique<GivenOrders>(INTEGER(orders), count, n);
  }
  if (what == "design") {
    const Design design = design_of(source, n);
    if (Rf_asLogical(element(source, "enumerate")) == TRUE) {
      auto all = std::make_unique<DesignEnumeration>(design);
      // The count comes from the design itself and must agree with the caller's; random draws
      // below simply take the caller's count.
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
    // Each new value goes into the protected list before the next allocation, which could
    // otherwise collect it.
    SET_VECTOR_ELT(out, i, Rf_ScalarReal(values[i]));
    SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(2);
  // The list leaves unprotected, so the caller must protect it before allocating again.
  return out;
}

SEXP named(SEXP list, const char *const *names, int count) {
  // This allocation can trigger a collection, so the caller must already hold `list` protected.
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(1);
  return list;
}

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
    // The rules point into the vector kept in `cells`, so `cells` must outlive their use and its
    // starts must not be resized.
    cells.rules.term_starts = cells.term_starts.data();
    // Neighbouring starts bound a term: 0, 3, 5 gives two terms.
    cells.rules.terms = static_cast<int>(cells.term_starts.size()) - 1;
  }
  cells.rules.global = Rf_asLogical(element(source, "global")) == TRUE;
  cells.rules.verbose = Rf_asLogical(element(source, "verbose")) == TRUE;
  cells.rules.progress = progress_reporter(element(source, "progress"));
}

}  // namespace varsift
