// The package's routines for .Call, which rpackage.cpp registers; each is described
// where it is defined. Each checks what R hands it, does its work with every C++ object
// released before an error is raised, and builds its R result last.
#ifndef VARSIFT_ROUTINES_H
#define VARSIFT_ROUTINES_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {

// The library's constants and the default thread count (rpackage.cpp).
SEXP C_constants(void);
SEXP C_default_threads(void);

// The selection, the model with all of X and the row orders of their tests
// (routines_selection.cpp).
SEXP C_global_fit(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP threads, SEXP columns);
SEXP C_fit_statistics(SEXP R2, SEXP n, SEXP k, SEXP r);
SEXP C_log_f_upper(SEXP f, SEXP df1, SEXP df2);
SEXP C_widest_model(SEXP starts, SEXP m, SEXP steps, SEXP n);
SEXP C_rank(SEXP x, SEXP n, SEXP m, SEXP threads, SEXP whole);
SEXP C_global_test(SEXP x, SEXP y, SEXP n, SEXP m, SEXP p, SEXP nperm, SEXP z, SEXP r, SEXP exact_fit,
                   SEXP permutations, SEXP threads, SEXP progress, SEXP columns);
SEXP C_forward_selection(SEXP x, SEXP y, SEXP dims, SEXP settings, SEXP z, SEXP r, SEXP permutations, SEXP rules);
SEXP C_design_size(SEXP source, SEXP n);
SEXP C_check_orders(SEXP orders);
SEXP C_row_orders(SEXP source, SEXP n, SEXP count);

// The tables: their preparation, the reduction of a wide response, their cells'
// checks and their fingerprint (routines_tables.cpp).
SEXP C_row_space(SEXP y, SEXP n, SEXP p, SEXP threads);
SEXP C_non_finite(SEXP cells);
SEXP C_column_facts(SEXP values);
SEXP C_prepare_tables(SEXP x, SEXP y, SEXP flags, SEXP threads, SEXP y_names, SEXP narrow);
SEXP C_fingerprint(SEXP plain, SEXP coded, SEXP threads);

// The principal coordinates of a dissimilarity and the eigenvector maps of sites
// (routines_maps.cpp).
SEXP C_gower_axes(SEXP dissimilarities, SEXP size, SEXP scale, SEXP added_square, SEXP added_linear);
SEXP C_eigenmaps(SEXP coordinates, SEXP dissimilarities, SEXP size, SEXP threshold, SEXP keep_all, SEXP threads);

// What the tests and the benchmarks ask of the compiled code (routines_hooks.cpp).
SEXP C_draws(SEXP count, SEXP bounds, SEXP shuffles);
SEXP C_calling_shares(SEXP count);

}  // extern "C"

#endif
