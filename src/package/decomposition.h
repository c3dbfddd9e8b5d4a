// The principal coordinates of a dissimilarity response, for the R package (not part
// of the library).
#ifndef VARSIFT_DECOMPOSITION_H
#define VARSIFT_DECOMPOSITION_H

namespace varsift {

// The eigen decomposition of the Gower-centred matrix of -d'^2 / 2, where d' is each
// of the n (n - 1) / 2 dissimilarities (R's dist order) divided by `scale`, plus
// `added_linear`, and d'^2 grows by 2 `added_square` (the corrections of Cailliez and
// Lingoes; 0 for none). Writes the n eigenvalues, decreasing, to `values`, and to `axes`
// (room for n x n, column after column) the principal axes of the eigenvalues above
// n eps of the largest in size, each eigenvector times the root of its eigenvalue and
// `scale`; returns their count. The decomposition runs on a thread of its own while
// the calling thread asks R about interrupts: an interrupt throws PendingCondition at
// once and leaves that thread to finish with its own tables. Throws Failure when
// LAPACK fails, std::bad_alloc when memory runs out.
int gower_axes(const double *dissimilarities, int n, double scale, double added_square, double added_linear,
               double *values, double *axes);

}  // namespace varsift

#endif
