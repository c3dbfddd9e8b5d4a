// Test doubles of LAPACK's dgesvd (the library's singular values) and dsyevr (the
// package's eigen decompositions) that pass every call through to LAPACK and, when
// armed, report a failure at the k-th call that computes a decomposition (workspace
// queries are passed through and not counted). The test binary's definitions take
// precedence over the shared LAPACK's for the code compiled into it.
#ifndef VARSIFT_LAPACK_DOUBLE_H
#define VARSIFT_LAPACK_DOUBLE_H

namespace rtest {

// dgesvd's decomposition number `call` (1-based) reports `status`; 0 disarms the
// double. The count of decompositions restarts at 0.
void fail_decomposition(long call, int status);
// dgesvd's decompositions computed since the last fail_decomposition() or reset.
long decompositions();

// The same for dsyevr.
void fail_symmetric_eigen(long call, int status);
long symmetric_eigens();

}  // namespace rtest

#endif
