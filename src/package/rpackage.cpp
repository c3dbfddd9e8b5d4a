// The R package's own compiled routines, beside the library, in the shared object
// rvarsift, which registers them here for .Call; the library itself registers nothing
// and exports only its eighteen functions. The routines are declared in routines.h and
// defined by concept: the selection and the model with all of X
// (routines_selection.cpp), the tables (routines_tables.cpp), the principal coordinates
// and the eigenvector maps (routines_maps.cpp), the hooks of the tests and benchmarks
// (routines_hooks.cpp); what they read of R's values is in arguments.cpp.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "routines.h"

#include <R.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "arguments.h"
#include "constants.h"
#include "host.h"
#include "orders.h"

using namespace varsift;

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

static const R_CallMethodDef kRoutines[] = {
    {"C_constants", reinterpret_cast<DL_FUNC>(&C_constants), 0},
    {"C_default_threads", reinterpret_cast<DL_FUNC>(&C_default_threads), 0},
    {"C_global_fit", reinterpret_cast<DL_FUNC>(&C_global_fit), 7},
    {"C_global_test", reinterpret_cast<DL_FUNC>(&C_global_test), 13},
    {"C_fit_statistics", reinterpret_cast<DL_FUNC>(&C_fit_statistics), 4},
    {"C_log_f_upper", reinterpret_cast<DL_FUNC>(&C_log_f_upper), 3},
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
