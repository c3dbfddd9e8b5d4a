// Distance-based Moran's eigenvector maps of sites: the principal coordinates of their
// truncated distances, each with its Moran's I, for the R package.
//
// Everything but the decomposition is O(n^2) or less: the distances, the minimum
// spanning tree that sets the default threshold (Prim's algorithm on the full table),
// the truncation and Gower's centring, and Moran's I, whose weights are those of the
// pairs within the threshold. Those pairs are few for the default threshold (about ten
// neighbours a site among irregular sites in the plane), so the weights are kept as
// lists of neighbours, and each z'Wz is a pass over them.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "eigenmaps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "decomposition.h"
#include "host.h"
#include "threads.h"

namespace varsift {
namespace {

// The power of two at or below the widest range of the coordinates (1 when they are all
// alike). Dividing by it is exact and brings the differences to (-2, 2), so that their
// squares neither overflow (1e160) nor underflow (1e-160) whatever the units.
double coordinate_scale(const double *coordinates, std::size_t n, int dims) {
  double widest = 0;
  for (int k = 0; k < dims; ++k) {
    const double *x = coordinates + static_cast<std::size_t>(k) * n;
    const auto range = std::minmax_element(x, x + n);
    widest = std::max(widest, *range.second - *range.first);
  }
  return widest > 0 && std::isfinite(widest) ? std::ldexp(1.0, std::ilogb(widest)) : 1.0;
}

// The n x n table of distances between the sites, column after column, zero on the
// diagonal: Euclidean between rows of coordinates, or the dissimilarities as given.
Vector<double> distance_table(const EigenmapSites &sites, InterruptPoll &poll) {
  const std::size_t n = static_cast<std::size_t>(sites.n);
  Vector<double> table(n * n, 0.0);
  double *d = table.data();
  if (sites.coordinates != nullptr) {
    // Squared differences of the scaled coordinates summed one coordinate at a time,
    // down the columns.
    const double scale = coordinate_scale(sites.coordinates, n, sites.dims);
    Vector<double> x(n);
    for (int k = 0; k < sites.dims; ++k) {
      const double *column = sites.coordinates + static_cast<std::size_t>(k) * n;
      for (std::size_t i = 0; i < n; ++i) x[i] = column[i] / scale;
      for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t r = c + 1; r < n; ++r) {
          const double difference = x[r] - x[c];
          d[c * n + r] += difference * difference;
        }
        poll.tick();
      }
    }
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t r = c + 1; r < n; ++r) d[c * n + r] = std::sqrt(d[c * n + r]) * scale;
      poll.tick();
    }
  } else {
    // R's dist holds the lower triangle column after column.
    std::size_t cell = 0;
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t r = c + 1; r < n; ++r) d[c * n + r] = sites.dissimilarities[cell++];
      poll.tick();
    }
  }
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = c + 1; r < n; ++r) d[r * n + c] = d[c * n + r];
    poll.tick();
  }
  return table;
}

// The first pair of distinct sites at distance zero, the earlier site first and its
// first such partner after it.
EigenmapProblem first_duplicate(const double *d, int n, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  EigenmapProblem problem;
  for (std::size_t i = 0; i < size; ++i) {
    for (std::size_t j = i + 1; j < size; ++j)
      if (d[i * size + j] == 0) {
        problem.kind = EigenmapProblem::kDuplicate;
        problem.first = static_cast<int>(i);
        problem.second = static_cast<int>(j);
        return problem;
      }
    poll.tick();
  }
  return problem;
}

// The longest edge of a minimum spanning tree of the sites (Prim's algorithm): the
// smallest threshold that keeps them connected. Every minimum spanning tree has the
// same edge lengths, so ties between edges do not change it.
double longest_spanning_edge(const double *d, int n, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  Vector<double> nearest(size, std::numeric_limits<double>::infinity());
  Vector<char> joined(size, 0);
  std::size_t newest = 0;
  joined[0] = 1;
  double longest = 0;
  for (int step = 1; step < n; ++step) {
    const double *from_newest = d + newest * size;
    std::size_t closest = size;
    for (std::size_t j = 0; j < size; ++j) {
      if (joined[j]) continue;
      nearest[j] = std::min(nearest[j], from_newest[j]);
      if (closest == size || nearest[j] < nearest[closest]) closest = j;
    }
    longest = std::max(longest, nearest[closest]);
    joined[closest] = 1;
    newest = closest;
    poll.tick();
  }
  return longest;
}

// The spatial weights, w_ij = 1 - (d_ij / (4 threshold))^2 for the pairs within the
// threshold, as each site's list of neighbours; `total` is S0, their sum over both
// orders of every pair.
struct Neighbours {
  Vector<std::size_t> start;  // site i's neighbours are entries start[i] .. start[i + 1)
  Vector<int> site;
  Vector<double> weight;
  double total = 0;
};

// The neighbours within the threshold; the first site without one is a problem.
Neighbours neighbours_within(const double *d, int n, double threshold, EigenmapProblem &problem, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  Neighbours out;
  out.start.assign(size + 1, 0);
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t count = 0;
    for (std::size_t j = 0; j < size; ++j) count += j != i && d[i * size + j] <= threshold;
    if (count == 0) {
      problem.kind = EigenmapProblem::kIsolated;
      problem.first = static_cast<int>(i);
      problem.nearest = std::numeric_limits<double>::infinity();
      for (std::size_t j = 0; j < size; ++j)
        if (j != i) problem.nearest = std::min(problem.nearest, d[i * size + j]);
      return out;
    }
    out.start[i + 1] = out.start[i] + count;
    poll.tick();
  }
  out.site.resize(out.start[size]);
  out.weight.resize(out.start[size]);
  const double reach = 4 * threshold;
  for (std::size_t i = 0; i < size; ++i) {
    std::size_t entry = out.start[i];
    for (std::size_t j = 0; j < size; ++j) {
      const double distance = d[i * size + j];
      if (j == i || distance > threshold) continue;
      const double ratio = distance / reach;
      out.site[entry] = static_cast<int>(j);
      out.weight[entry] = 1 - ratio * ratio;
      out.total += out.weight[entry];
      ++entry;
    }
    poll.tick();
  }
  return out;
}

// z'Wz over the lists of neighbours.
double weighted_product(const Neighbours &w, const double *z, int n) {
  double sum = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    double row = 0;
    for (std::size_t e = w.start[i]; e < w.start[i + 1]; ++e) row += w.weight[e] * z[w.site[e]];
    sum += z[i] * row;
  }
  return sum;
}

// The table of distances turned in place into the Gower-centred matrix of -d*^2 / 2, for
// d* the truncated distances divided by `scale`.
void truncated_gower_matrix(double *d, int n, double threshold, double scale, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  const double beyond = 4 * threshold / scale;
  for (std::size_t c = 0; c < size; ++c) {
    for (std::size_t cell = c * size; cell < (c + 1) * size; ++cell) {
      const double truncated = d[cell] <= threshold ? d[cell] / scale : beyond;
      d[cell] = -(truncated * truncated) / 2;
    }
    poll.tick();
  }
  for (std::size_t i = 0; i < size; ++i) d[i * size + i] = 0;
  gower_centre(d, n, poll);
}

// The vector centred in place; returns its sum of squares.
double centre(double *z, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += z[i];
  const double mean = sum / n;
  double squares = 0;
  for (int i = 0; i < n; ++i) {
    z[i] -= mean;
    squares += z[i] * z[i];
  }
  return squares;
}

// The sign that makes the vector's first entry within sqrt(eps) of its largest in size
// positive: a vector whose largest entries tie in size (the antisymmetric maps of a
// regular transect) then gets its sign from the earlier one, whatever the rounding.
double sign_rule(const double *z, int n) {
  double largest = 0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(z[i]));
  const double near = largest * (1 - std::sqrt(std::numeric_limits<double>::epsilon()));
  for (int i = 0; i < n; ++i)
    if (std::fabs(z[i]) >= near) return z[i] < 0 ? -1.0 : 1.0;
  return 1.0;
}

// The basis of an eigenspace that the doubles alone fix, in place of the one the
// decomposition happened to give: the `width` orthonormal vectors of n values become,
// one after the other, the projection of a site's indicator on what is left of the
// space, normalised, the site that the space reaches most (the first whose squared
// entries over the vectors still to be fixed come within sqrt(eps) of the largest sum,
// so that rounding does not choose between the sites of a symmetry), and positive
// there. Each step is a Householder reflection of the remaining vectors that zeroes
// that site's entries in all but the first of them. In exact arithmetic the result
// depends on the space only.
void canonical_basis(double *const *vectors, int n, int width) {
  const std::size_t size = static_cast<std::size_t>(n);
  const double near = 1 - std::sqrt(std::numeric_limits<double>::epsilon());
  Vector<double> reach(size), u(static_cast<std::size_t>(width));
  for (int t = 0; t < width; ++t) {
    double largest = 0;
    for (std::size_t r = 0; r < size; ++r) {
      double sum = 0;
      for (int q = t; q < width; ++q) sum += vectors[q][r] * vectors[q][r];
      reach[r] = sum;
      largest = std::max(largest, sum);
    }
    std::size_t site = 0;
    while (site + 1 < size && reach[site] < largest * near) ++site;
    const double length = std::sqrt(reach[site]);
    if (!(length > 0)) return;
    const double lead = vectors[t][site], sign = lead < 0 ? -1.0 : 1.0;
    for (int q = t; q < width; ++q) u[q] = vectors[q][site];
    u[t] += sign * length;
    const double half = length * (length + std::fabs(lead));  // u'u / 2
    for (std::size_t r = 0; r < size; ++r) {
      double dot = 0;
      for (int q = t; q < width; ++q) dot += vectors[q][r] * u[q];
      const double factor = dot / half;
      for (int q = t; q < width; ++q) vectors[q][r] -= factor * u[q];
    }
    // The reflection leaves -sign * length at the site: the vector turned positive there.
    if (sign > 0)
      for (std::size_t r = 0; r < size; ++r) vectors[t][r] = -vectors[t][r];
  }
}

}  // namespace

void eigenmaps(const EigenmapSites &sites, Eigenmaps &out, InterruptPoll &poll) {
  const int n = sites.n;
  const std::size_t size = static_cast<std::size_t>(n);
  Vector<double> table = distance_table(sites, poll);
  out.problem = first_duplicate(table.data(), n, poll);
  if (out.problem.kind != EigenmapProblem::kNone) return;
  out.threshold = std::isnan(sites.threshold) ? longest_spanning_edge(table.data(), n, poll) : sites.threshold;
  const Neighbours weights = neighbours_within(table.data(), n, out.threshold, out.problem, poll);
  if (out.problem.kind != EigenmapProblem::kNone) return;

  // Dividing by a power of two near the threshold is exact and brings the truncated
  // distances to [0, 8): their squares neither overflow nor underflow whatever the units,
  // and the eigenvalues come back times its square.
  const double scale = std::ldexp(1.0, std::ilogb(out.threshold));
  truncated_gower_matrix(table.data(), n, out.threshold, scale, poll);
  SymmetricEigen eigen = decompose_symmetric(std::move(table), n, Eigenvectors::kAboveRounding, sites.threads, poll);
  out.expectation = -1.0 / (n - 1);

  // The eigenvectors come in increasing order of eigenvalue: the k-th largest is the
  // (count - 1 - k)-th. Each has unit length. Those of positive eigenvalues are
  // orthogonal to the constant vector, which is itself an eigenvector, of eigenvalue 0;
  // rounding can put that 0 just above the tolerance, and its vector, once centred, is
  // rounding too: a vector that centring leaves shorter than 1 / sqrt(2) is that one.
  const int count = eigen.count;
  const auto vector_of = [&](int k) -> double * {
    return eigen.vectors.data() + static_cast<std::size_t>(count - 1 - k) * size;
  };
  Vector<double> moran(static_cast<std::size_t>(count)), squares(static_cast<std::size_t>(count));
  Vector<char> kept(static_cast<std::size_t>(count), 0), positive(static_cast<std::size_t>(count), 0);
  out.positive = 0;
  out.kept = 0;
  for (int k = 0; k < count; ++k) {
    squares[k] = centre(vector_of(k), n);
    positive[k] = squares[k] >= 0.5;
    out.positive += positive[k];
    poll.tick();
  }
  // Eigenvalues that rounding cannot tell apart (the symmetries of a regular grid make
  // them equal) leave any orthonormal basis of their space as good as another: the
  // decomposition's is a matter of rounding, and canonical_basis() fixes one, its first
  // vector the first map of the space.
  const double tied = rounding_tolerance(eigen.values.data(), n);
  for (int k = 0; k < count;) {
    int end = k + 1;
    while (end < count && positive[k] && positive[end] &&
           eigen.values[size - 1 - static_cast<std::size_t>(end - 1)] - eigen.values[size - 1 - end] <= tied)
      ++end;
    if (end - k > 1) {
      Vector<double *> columns(static_cast<std::size_t>(end - k));
      for (int j = k; j < end; ++j) columns[j - k] = vector_of(j);
      canonical_basis(columns.data(), n, end - k);
      for (int j = k; j < end; ++j) {
        const double *z = vector_of(j);
        double sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum += z[i] * z[i];
        squares[j] = sum;
      }
    }
    k = end;
    poll.tick();
  }
  for (int k = 0; k < count; ++k) {
    if (!positive[k]) continue;
    const double *z = vector_of(k);
    moran[k] = n / weights.total * weighted_product(weights, z, n) / squares[k];
    kept[k] = sites.keep_all || moran[k] > out.expectation;
    out.kept += kept[k];
    poll.tick();
  }
  out.values.resize(static_cast<std::size_t>(out.kept));
  out.moran.resize(static_cast<std::size_t>(out.kept));
  out.maps.resize(size * out.kept);
  for (int k = 0, map = 0; k < count; ++k) {
    if (!kept[k]) continue;
    const double *z = vector_of(k);
    const double factor = sign_rule(z, n) * std::sqrt((n - 1) / squares[k]);
    double *column = out.maps.data() + static_cast<std::size_t>(map) * size;
    for (std::size_t i = 0; i < size; ++i) column[i] = z[i] * factor;
    out.values[map] = eigen.values[size - 1 - k] * scale * scale;
    out.moran[map] = moran[k];
    ++map;
  }
}

}  // namespace varsift
