// A test double of LAPACK's dgesvd that passes every call through to LAPACK and, when
// armed, reports a failure at the k-th call that computes a decomposition (workspace
// queries are passed through and not counted). The test binary's definition takes
// precedence over the shared LAPACK's for the library compiled into it.
#ifndef VARSIFT_LAPACK_DOUBLE_H
#define VARSIFT_LAPACK_DOUBLE_H

namespace rtest {

// The decomposition number `call` (1-based) reports `status`; 0 disarms the double.
// The count of decompositions restarts at 0.
void fail_decomposition(long call, int status);
// Decompositions computed since the last fail_decomposition() or reset.
long decompositions();

}  // namespace rtest

#endif
