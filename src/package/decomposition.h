// The eigen decompositions of the R package's Gower-centred matrices (not part of the
// library): the principal coordinates of a dissimilarity response, and the pieces that
// the spatial eigenvector maps (eigenmaps.h) share with them.
#ifndef VARSIFT_DECOMPOSITION_H
#define VARSIFT_DECOMPOSITION_H

#include "containers.h"
#include "threads.h"

namespace varsift {

// The eigen decomposition of the Gower-centred matrix of -d'^2 / 2, where d' is each
// of the n (n - 1) / 2 dissimilarities (R's dist order) divided by `scale`, plus
// `added_linear`, and d'^2 grows by 2 `added_square` (the corrections of Cailliez and
// Lingoes; 0 for none). Writes the n eigenvalues, decreasing, to `values`, and to `axes`
// (room for n x n, column after column) the principal axes of the eigenvalues above
// rounding_tolerance(), each eigenvector times the root of its eigenvalue and `scale`;
// returns their count. The decomposition runs on a thread of its own while the calling
// thread asks R about interrupts through `poll` (as it does between the columns of the
// work around it): an interrupt stops that thread at its next boundary, waits for it
// and throws PendingCondition. Here that boundary is the end of the decomposition,
// LAPACK's dsyevr, one call. Throws Failure when LAPACK fails, std::bad_alloc when
// memory runs out.
int gower_axes(const double *dissimilarities, int n, double scale, double added_square, double added_linear,
               double *values, double *axes, InterruptPoll &poll);

// Gower's centring in place of the symmetric n x n matrix (column after column): minus
// the row and column means, plus the grand mean.
void gower_centre(double *matrix, int n, InterruptPoll &poll);

// The eigenvalues that count as above rounding: those above n eps times the largest
// eigenvalue in size.
double rounding_tolerance(const double *values, int n);
// How many of the n eigenvalues are negative beyond rounding, below minus
// rounding_tolerance(): the last ones, when the values decrease.
int negative_beyond_rounding(const double *values, int n);

// What a decomposition hands back: the n eigenvalues, ascending, and the eigenvectors
// (n x count, column after column, in the order of the values) of the `count` largest.
struct SymmetricEigen {
  Vector<double> values;
  Vector<double> vectors;
  int count = 0;
};

// Which eigenvectors a decomposition computes: all n (what R's eigen() gives), or only
// those of the eigenvalues above rounding_tolerance(), which saves the back
// transformation of the others.
enum class Eigenvectors { kAll, kAboveRounding };

// The eigen decomposition of the symmetric n x n matrix (column after column, its lower
// triangle read), which it takes over and frees once it is spent. With Eigenvectors::kAll
// it is LAPACK's dsyevr on a thread of its own while the calling thread asks R about
// interrupts, as gower_axes() says. With Eigenvectors::kAboveRounding the package's own
// blocked reduction to tridiagonal form runs on the calling thread and up to `threads`
// threads (at most 8), the tridiagonal matrix's eigenpairs (dstemr, one LAPACK call) on
// a thread of its own, and the back transformation of the vectors kept on the threads
// again, each sum in an order that n alone fixes, so that the doubles do not depend on
// the count; both ask about interrupts between their items.
SymmetricEigen decompose_symmetric(Vector<double> &&matrix, int n, Eigenvectors which, int threads,
                                   InterruptPoll &poll);

}  // namespace varsift

#endif
