// What the package's eigen decompositions need of LAPACK beyond R's headers: the
// Fortran string-length arguments' macros where R's headers lack them, and the MRRR
// eigensolver of a symmetric tridiagonal matrix (dstemr, which dsyevr itself calls).
#ifndef VARSIFT_LAPACK_H
#define VARSIFT_LAPACK_H

#include <R_ext/Lapack.h>
#include <R_ext/RS.h>

#ifndef FCONE
#define FCONE
#endif
#ifndef FCLEN
#define FCLEN
#endif

extern "C" void F77_NAME(dstemr)(const char *jobz, const char *range, const int *n, double *d, double *e,
                                 const double *vl, const double *vu, const int *il, const int *iu, int *m,
                                 double *w, double *z, const int *ldz, const int *nzc, int *isuppz, int *tryrac,
                                 double *work, const int *lwork, int *iwork, const int *liwork,
                                 int *info FCLEN FCLEN);

#endif
