// Every eigenvalue and eigenvector of a symmetric matrix, as LAPACK's dsyevr gives them,
// for the R package's model with all of X (not part of the library).
#ifndef VARSIFT_EIGEN_H
#define VARSIFT_EIGEN_H

#include "containers.h"
#include "threads.h"

namespace varsift {

// The eigenvalues (ascending) and eigenvectors (column after column) of the symmetric
// n x n matrix, its upper triangle read, which the decomposition overwrites: the doubles
// of dsyevr("V", "A", "U"). Given a pool of several threads, the back transformation of
// the vectors (most of the time for a large matrix) runs on them, dsyevr's own steps
// otherwise, and R is asked about interrupts between the steps through `poll` (a step,
// one LAPACK call, cannot stop part way: the reduction to tridiagonal form is the
// longest). Throws Failure when LAPACK fails.
void symmetric_eigen(Vector<double> &matrix, int n, Vector<double> &values, Vector<double> &vectors,
                     WorkerPool *pool, InterruptPoll *poll);

}  // namespace varsift

#endif
