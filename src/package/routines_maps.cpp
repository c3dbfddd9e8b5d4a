// The routines of the principal coordinates of a dissimilarity and of the eigenvector
// maps of sites.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "routines.h"

#include <R.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "arguments.h"
#include "decomposition.h"
#include "eigenmaps.h"
#include "host.h"
#include "threads.h"

using namespace varsift;

extern "C" {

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

}  // extern "C"
