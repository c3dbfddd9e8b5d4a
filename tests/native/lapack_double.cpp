/*
 * Forwards SVD calls to the LAPACK found behind this binary's own definition and counts those that
 * compute. A computing call raises the count and, when it reaches the armed number, has its
 * reported status replaced. The number and status are plain variables, so they must be set before
 * threads start decomposing.
 */
#include "lapack_double.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace rtest {

namespace {
// Worker threads decompose at the same time, so the count is atomic.
std::atomic<long> computed{0};  // computing calls so far
long fail_at = 0;               // the call (1-based) that reports `failure_status`; 0: none
int failure_status = 0;
}  // namespace

void fail_decomposition(long call, int status) {
  computed = 0;
  fail_at = call;
  failure_status = status;
}

long decompositions() { return computed; }

}  // namespace rtest

extern "C" {

using dgesvd_fn = void(const char *, const char *, const int *, const int *, double *, const int *, double *,
                       double *, const int *, double *, const int *, double *, const int *, int *, std::size_t,
                       std::size_t);

void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a, const int *lda,
             double *s, double *u, const int *ldu, double *vt, const int *ldvt, double *work, const int *lwork,
             int *info, std::size_t jobu_length, std::size_t jobvt_length) {
  // Looked up once, on the first call. RTLD_NEXT skips this definition, which would otherwise call
  // itself.
  static dgesvd_fn *lapack = [] {
    void *found = dlsym(RTLD_NEXT, "dgesvd_");
    if (found == nullptr) found = dlsym(dlopen("liblapack.so.3", RTLD_NOW), "dgesvd_");
    return reinterpret_cast<dgesvd_fn *>(found);
  }();
  if (lapack == nullptr) {
    std::fprintf(stderr, "LAPACK's dgesvd could not be found behind the test double\n");
    std::abort();
  }
  lapack(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork, info, jobu_length, jobvt_length);
  if (*lwork == -1) return;
  // LAPACK has already run, so only the status changes. With fail_at = 2 the second call reports
  // the failure and the third keeps its own status; 0 never matches, as the count is raised first.
  if (++rtest::computed == rtest::fail_at) *info = rtest::failure_status;
}

}  // extern "C"
