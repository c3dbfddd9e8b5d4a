#include "lapack_double.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace rtest {

namespace {

// One routine's computing calls and the call that reports a failure. Worker threads
// decompose at the same time, so the count is atomic.
struct Armed {
  std::atomic<long> computed{0};  // computing calls so far
  long fail_at = 0;               // the call (1-based) that reports `status`; 0: none
  int status = 0;

  void arm(long call, int failure_status) {
    computed = 0;
    fail_at = call;
    status = failure_status;
  }
  // After a computing call: its count, and the failure if this is the armed call.
  void count(int *info) {
    if (++computed == fail_at) *info = status;
  }
};
Armed singular_values, symmetric_eigen;

// The LAPACK routine of that name behind the test double.
void *lapack_routine(const char *name) {
  void *found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) found = dlsym(dlopen("liblapack.so.3", RTLD_NOW), name);
  if (found == nullptr) {
    std::fprintf(stderr, "LAPACK's %s could not be found behind the test double\n", name);
    std::abort();
  }
  return found;
}

}  // namespace

void fail_decomposition(long call, int status) { singular_values.arm(call, status); }
long decompositions() { return singular_values.computed; }

void fail_symmetric_eigen(long call, int status) { symmetric_eigen.arm(call, status); }
long symmetric_eigens() { return symmetric_eigen.computed; }

}  // namespace rtest

extern "C" {

using dgesvd_fn = void(const char *, const char *, const int *, const int *, double *, const int *, double *,
                       double *, const int *, double *, const int *, double *, const int *, int *, std::size_t,
                       std::size_t);

void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a, const int *lda,
             double *s, double *u, const int *ldu, double *vt, const int *ldvt, double *work, const int *lwork,
             int *info, std::size_t jobu_length, std::size_t jobvt_length) {
  static dgesvd_fn *lapack = reinterpret_cast<dgesvd_fn *>(rtest::lapack_routine("dgesvd_"));
  lapack(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info, jobu_length, jobvt_length);
  if (*lwork == -1) return;
  rtest::singular_values.count(info);
}

using dsyevr_fn = void(const char *, const char *, const char *, const int *, double *, const int *, const double *,
                       const double *, const int *, const int *, const double *, int *, double *, double *,
                       const int *, int *, double *, const int *, int *, const int *, int *, std::size_t,
                       std::size_t, std::size_t);

void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a, const int *lda,
             const double *vl, const double *vu, const int *il, const int *iu, const double *abstol, int *m,
             double *w, double *z, const int *ldz, int *isuppz, double *work, const int *lwork, int *iwork,
             const int *liwork, int *info, std::size_t jobz_length, std::size_t range_length,
             std::size_t uplo_length) {
  static dsyevr_fn *lapack = reinterpret_cast<dsyevr_fn *>(rtest::lapack_routine("dsyevr_"));
  lapack(jobz, range, uplo, n, a, lda, vl, vu, il, iu, abstol, m, w, z, ldz, isuppz, work, lwork, iwork, liwork, info,
         jobz_length, range_length, uplo_length);
  if (*lwork == -1 || *liwork == -1) return;
  rtest::symmetric_eigen.count(info);
}

}  // extern "C"
