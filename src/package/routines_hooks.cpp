// What the tests and the benchmarks ask of the compiled code: draws of the library's
// generator, to hold against R's own, and the calling thread's time in the pools' jobs.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "routines.h"

#include <R.h>

#include <algorithm>

#include "arguments.h"
#include "containers.h"
#include "host.h"
#include "threads.h"

using namespace varsift;

extern "C" {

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

}  // extern "C"
