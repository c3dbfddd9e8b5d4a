// Distance-based Moran's eigenvector maps of sites, for the R package (not part of the
// library): the principal coordinates of the sites' truncated distances, with the
// Moran's I of each.
#ifndef VARSIFT_EIGENMAPS_H
#define VARSIFT_EIGENMAPS_H

#include "containers.h"
#include "threads.h"

namespace varsift {

// The sites: either coordinates (n x dims, column after column; Euclidean distances
// between rows) or dissimilarities (n (n - 1) / 2 of them in R's dist order), and the
// truncation threshold, or NaN for the longest edge of a minimum spanning tree.
struct EigenmapSites {
  int n = 0;
  const double *coordinates = nullptr;
  int dims = 0;
  const double *dissimilarities = nullptr;
  double threshold = 0;
  // Keep every map of a positive eigenvalue, or only those whose Moran's I exceeds its
  // expectation, -1 / (n - 1).
  bool keep_all = false;
  // The most threads of the back transformation of the eigenvectors (decomposition.h).
  int threads = 1;
};

// What stops the construction before the decomposition: two distinct sites at distance
// zero, or a site without a neighbour within the threshold, with the distance to its
// nearest site (sites 0-based).
struct EigenmapProblem {
  enum Kind { kNone, kDuplicate, kIsolated } kind = kNone;
  int first = -1, second = -1;
  double nearest = 0;
};

// The maps kept, in decreasing order of eigenvalue: their eigenvalues and Moran's I, and
// the maps themselves (n x kept, column after column), each centred with variance 1
// (divisor n - 1) and its sign fixed so that its first entry within sqrt(eps) of its
// largest in size is positive.
struct Eigenmaps {
  EigenmapProblem problem;
  double threshold = 0;
  int positive = 0;  // maps of eigenvalues above rounding, kept or not
  int kept = 0;
  double expectation = 0;
  Vector<double> values, moran, maps;
};

// The truncated distances d* (d where d <= threshold, 4 threshold beyond, 0 on the
// diagonal), the eigenvectors of the Gower-centred matrix of -d*^2 / 2 whose eigenvalues
// are above rounding (decomposition.h), the constant vector left out, and the Moran's I
// of each with the weights
// 1 - (d / (4 threshold))^2 of the pairs within the threshold. Every step asks R about
// interrupts through `poll` between its rows or columns, and the decomposition runs on a
// thread of its own while the calling thread asks (decomposition.h): an interrupt
// stops it at its next boundary, waits for it and throws PendingCondition. Throws
// Failure when LAPACK fails, std::bad_alloc when memory runs out; a problem of the sites
// ends it early, recorded in `problem`.
void eigenmaps(const EigenmapSites &sites, Eigenmaps &out, InterruptPoll &poll);

}  // namespace varsift

#endif
