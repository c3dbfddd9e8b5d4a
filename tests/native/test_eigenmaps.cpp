// Moran's eigenvector maps against plain computations: the truncation threshold against
// Kruskal's minimum spanning tree, the maps and their eigenvalues against Jacobi on the
// truncated, Gower-centred distances built by plain loops, Moran's I against its
// formula with the whole weight matrix, and the maps' centring, variance, orthogonality
// and sign; then the problems that stop a construction, the units, and the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eigenmaps.h"
#include "fixtures.h"
#include "oracles.h"
#include "threads.h"

namespace {

using oracle::Matrix;

constexpr double kEps = std::numeric_limits<double>::epsilon();
const double kDefault = std::numeric_limits<double>::quiet_NaN();  // the spanning tree's threshold

// Sites given by coordinates (n x dims) or by their distances in R's dist order.
struct Sites {
  int n = 0, dims = 0;
  Matrix coordinates;
  std::vector<double> dissimilarities;
};
Sites by_coordinates(const Matrix &x, int n, int dims) { return {n, dims, x, {}}; }
Sites by_distances(const Matrix &x, int n, int dims) { return {n, 0, {}, oracle::euclidean_dist(x, n, dims)}; }

varsift::Eigenmaps maps_of(const Sites &s, double threshold, bool keep_all = false, int threads = 1) {
  varsift::EigenmapSites sites;
  sites.n = s.n;
  sites.dims = s.dims;
  sites.coordinates = s.coordinates.empty() ? nullptr : s.coordinates.data();
  sites.dissimilarities = s.dissimilarities.empty() ? nullptr : s.dissimilarities.data();
  sites.threshold = threshold;
  sites.keep_all = keep_all;
  sites.threads = threads;
  varsift::Eigenmaps out;
  varsift::InterruptPoll poll;
  varsift::eigenmaps(sites, out, poll);
  return out;
}

// n sites on a line, one unit apart.
Matrix transect(int n) {
  Matrix x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = i;
  return x;
}

// The maps as their definition gives them, by plain loops and Jacobi: the eigenpairs of
// the Gower-centred -d*^2 / 2 (d* = d within the threshold t, 4t beyond) whose
// eigenvalues are positive, decreasing, each with Moran's I of weights
// 1 - (d / 4t)^2 for the pairs within t.
struct PlainMaps {
  std::vector<double> values, moran;
  Matrix vectors;  // unit eigenvectors, n x values.size()
};
PlainMaps plain_maps(const Matrix &distances, int n, double t) {
  Matrix truncated(distances.size()), weights(distances.size(), 0.0);
  double total = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * n + i;
      const double d = i == j ? 0 : distances[k] <= t ? distances[k] : 4 * t;
      truncated[k] = -d * d / 2;
      if (i != j && distances[k] <= t) {
        weights[k] = 1 - (distances[k] / (4 * t)) * (distances[k] / (4 * t));
        total += weights[k];
      }
    }
  const oracle::Eigen e = oracle::jacobi(oracle::gower(truncated, n), n);
  PlainMaps out;
  for (int k = n - 1; k >= 0 && e.values[static_cast<std::size_t>(k)] > 1e-9 * e.values.back(); --k) {
    const double *v = e.vectors.data() + static_cast<std::size_t>(k) * n;
    double vwv = 0, vv = 0;
    for (int i = 0; i < n; ++i) {
      vv += v[i] * v[i];
      for (int j = 0; j < n; ++j) vwv += v[i] * weights[static_cast<std::size_t>(j) * n + i] * v[j];
    }
    out.values.push_back(e.values[static_cast<std::size_t>(k)]);
    out.moran.push_back(n / total * vwv / vv);
    out.vectors.insert(out.vectors.end(), v, v + n);
  }
  return out;
}

// The sign rule: the first entry within sqrt(eps) of the largest in size is positive.
bool signed_by_rule(const double *z, int n) {
  double largest = 0;
  for (int i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(z[i]));
  for (int i = 0; i < n; ++i)
    if (std::fabs(z[i]) >= largest * (1 - std::sqrt(kEps))) return z[i] > 0;
  return false;
}

std::string bits_of(const varsift::Eigenmaps &m) {
  return fixture::fingerprint(m.values.data(), m.values.size()) + fixture::fingerprint(m.moran.data(), m.moran.size()) +
         fixture::fingerprint(m.maps.data(), m.maps.size()) + std::to_string(m.kept) + "/" + std::to_string(m.positive);
}

}  // namespace

// The default threshold is the longest edge of a minimum spanning tree (Kruskal's here):
// 1 for a transect, and for random sites exactly the oracle's edge when the sites come
// as distances (within rounding of the distances when as coordinates); a threshold given
// is kept.
TEST(eigenmaps, DefaultThresholdIsTheLongestSpanningEdge) {
  struct Case { const char *name; Matrix x; int n, dims; };
  const Case cases[] = {
      {"transect", transect(10), 10, 1},
      {"random sites in the plane", oracle::random_matrix(40, 2, 3), 40, 2},
      {"random sites in space", oracle::random_matrix(25, 3, 4), 25, 3},
  };
  for (const Case &c : cases) {
    const double edge = oracle::longest_spanning_edge(oracle::square_of_dist(oracle::euclidean_dist(c.x, c.n, c.dims), c.n), c.n);
    EXPECT_EQ(maps_of(by_distances(c.x, c.n, c.dims), kDefault).threshold, edge) << c.name;
    EXPECT_NEAR(maps_of(by_coordinates(c.x, c.n, c.dims), kDefault).threshold, edge, 4 * kEps * edge) << c.name;
    EXPECT_EQ(maps_of(by_coordinates(c.x, c.n, c.dims), 1.5 * edge).threshold, 1.5 * edge) << c.name;
  }
  EXPECT_EQ(maps_of(by_coordinates(transect(10), 10, 1), kDefault).threshold, 1.0);
}

// What stops a construction before the decomposition: the first pair of distinct sites
// at distance zero (the earlier site first), or the first site with no neighbour within
// the threshold, with the distance to its nearest site; from coordinates and from
// distances alike, and no maps.
TEST(eigenmaps, DuplicateAndIsolatedSites) {
  using Problem = varsift::EigenmapProblem;
  struct Case { const char *name; Matrix x; int n, dims; double threshold; Problem::Kind kind; int first, second; double nearest; };
  const Case cases[] = {
      {"a site repeated", {0, 1, 0, 2, 0, 0, 0, 2}, 4, 2, kDefault, Problem::kDuplicate, 0, 2, 0},
      {"two sites repeated", {0, 1, 2, 1, 2, 0, 1, 2, 1, 2}, 5, 2, kDefault, Problem::kDuplicate, 1, 3, 0},
      {"a site far along the line", {0, 1, 2, 10}, 4, 1, 1.5, Problem::kIsolated, 3, -1, 8},
      {"a site far in the plane", {0, 1, 0, -6, 0, 0, 1, -8}, 4, 2, 2, Problem::kIsolated, 3, -1, 10},
  };
  for (const Case &c : cases)
    for (const Sites &s : {by_coordinates(c.x, c.n, c.dims), by_distances(c.x, c.n, c.dims)}) {
      const varsift::Eigenmaps m = maps_of(s, c.threshold);
      const std::string label = std::string(c.name) + (s.dims > 0 ? ", coordinates" : ", distances");
      EXPECT_EQ(m.problem.kind, c.kind) << label;
      EXPECT_EQ(m.problem.first, c.first) << label;
      if (c.kind == Problem::kDuplicate) EXPECT_EQ(m.problem.second, c.second) << label;
      else EXPECT_EQ(m.problem.nearest, c.nearest) << label;
      EXPECT_EQ(m.kept, 0) << label;
      EXPECT_TRUE(m.maps.empty()) << label;
    }
}

// The maps against their definition, for a transect and random sites, keeping all the
// maps of positive eigenvalues or only those whose Moran's I exceeds its expectation
// -1 / (n - 1): the eigenvalues and Moran's I of Jacobi's eigenvectors, each map the
// unit eigenvector times +-sqrt(n - 1), so centred with variance 1, all orthogonal, and
// signed by the rule. (Every case's positive eigenvalues are apart, so that each
// eigenvector is one direction.)
TEST(eigenmaps, MapsOfTheTruncatedDistances) {
  struct Case { const char *name; Matrix x; int n, dims; double threshold; };
  const Case cases[] = {
      {"transect", transect(12), 12, 1, kDefault},
      {"random sites", oracle::random_matrix(30, 2, 8), 30, 2, kDefault},
      {"random sites, a longer threshold", oracle::random_matrix(30, 2, 8), 30, 2, 0.6},
  };
  for (const Case &c : cases)
    for (bool keep_all : {false, true}) {
      const std::string label = std::string(c.name) + (keep_all ? ", all kept" : "");
      const int n = c.n;
      const varsift::Eigenmaps m = maps_of(by_coordinates(c.x, n, c.dims), c.threshold, keep_all);
      ASSERT_EQ(m.problem.kind, varsift::EigenmapProblem::kNone) << label;
      const PlainMaps plain = plain_maps(oracle::square_of_dist(oracle::euclidean_dist(c.x, n, c.dims), n), n, m.threshold);
      const double top = plain.values.front(), expectation = -1.0 / (n - 1);
      for (std::size_t k = 1; k < plain.values.size(); ++k) ASSERT_GT(plain.values[k - 1] - plain.values[k], 1e-6 * top);
      EXPECT_EQ(m.expectation, expectation) << label;
      EXPECT_EQ(m.positive, static_cast<int>(plain.values.size())) << label;
      std::vector<int> kept;
      for (std::size_t k = 0; k < plain.values.size(); ++k)
        if (keep_all || plain.moran[k] > expectation) kept.push_back(static_cast<int>(k));
      ASSERT_EQ(m.kept, static_cast<int>(kept.size())) << label;
      ASSERT_EQ(m.maps.size(), static_cast<std::size_t>(n) * m.kept) << label;
      if (!keep_all) {
        EXPECT_LT(m.kept, m.positive) << label;  // the case has maps of negative autocorrelation
      }
      for (int map = 0; map < m.kept; ++map) {
        const std::size_t k = static_cast<std::size_t>(kept[static_cast<std::size_t>(map)]);
        EXPECT_NEAR(m.values[map], plain.values[k], 1e-12 * top) << label << ", map " << map;
        EXPECT_NEAR(m.moran[map], plain.moran[k], 1e-10) << label << ", map " << map;
        const double *z = m.maps.data() + static_cast<std::size_t>(map) * n, *v = plain.vectors.data() + k * n;
        const double sign = z[0] * v[0] < 0 ? -1 : 1;
        double sum = 0, squares = 0;
        for (int i = 0; i < n; ++i) {
          EXPECT_NEAR(z[i], sign * std::sqrt(n - 1.0) * v[i], 1e-8) << label << ", map " << map;
          sum += z[i];
          squares += z[i] * z[i];
        }
        EXPECT_NEAR(sum, 0, 1e-12 * n) << label;
        EXPECT_NEAR(squares, n - 1, 1e-12 * n) << label;
        EXPECT_TRUE(signed_by_rule(z, n)) << label << ", map " << map;
        for (int other = 0; other < map; ++other) {
          double product = 0;
          for (int i = 0; i < n; ++i) product += z[i] * m.maps[static_cast<std::size_t>(other) * n + i];
          EXPECT_NEAR(product, 0, 1e-10 * n) << label << ", maps " << other << " and " << map;
        }
      }
    }
}

// Along a regular transect every map is symmetric or antisymmetric end to end (the
// distances are unchanged by the reversal), and an antisymmetric map, whose largest
// entries tie in size at both ends, takes its sign from the first: positive there.
TEST(eigenmaps, TransectMapsAreSymmetricOrAntisymmetric) {
  for (int n : {9, 16}) {
    const varsift::Eigenmaps m = maps_of(by_coordinates(transect(n), n, 1), kDefault, true);
    ASSERT_GT(m.kept, 2);
    int antisymmetric = 0;
    for (int map = 0; map < m.kept; ++map) {
      const double *z = m.maps.data() + static_cast<std::size_t>(map) * n;
      const double mirror = z[n - 1] * z[0] < 0 ? -1 : 1;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(z[n - 1 - i], mirror * z[i], 1e-9) << n << " sites, map " << map;
      antisymmetric += mirror < 0;
      EXPECT_TRUE(signed_by_rule(z, n)) << n << " sites, map " << map;
    }
    EXPECT_GT(antisymmetric, 0) << n << " sites";
  }
}

// Sites given as coordinates and as their distances give the same maps within rounding.
TEST(eigenmaps, CoordinatesAndDistancesAgree) {
  const int n = 35;
  const Matrix x = oracle::random_matrix(n, 2, 15);
  const varsift::Eigenmaps a = maps_of(by_coordinates(x, n, 2), kDefault), b = maps_of(by_distances(x, n, 2), kDefault);
  ASSERT_EQ(a.kept, b.kept);
  ASSERT_EQ(a.positive, b.positive);
  for (int k = 0; k < a.kept; ++k) {
    EXPECT_NEAR(a.values[k], b.values[k], 1e-12 * a.values[0]);
    EXPECT_NEAR(a.moran[k], b.moran[k], 1e-10);
  }
  for (std::size_t i = 0; i < a.maps.size(); ++i) EXPECT_NEAR(a.maps[i], b.maps[i], 1e-8);
}

// In any unit: coordinates (or distances) times 2^k give the same maps and Moran's I to
// the bit, the threshold times 2^k and the eigenvalues times 2^2k exactly; at 2^-540 and
// 2^520, where the squares of the distances would underflow or overflow unless scaled,
// the same maps still (the eigenvalues themselves are then beyond the doubles, and so
// are the squares of the distances that the oracle would give).
TEST(eigenmaps, UnitsChangeOnlyTheScale) {
  const int n = 25;
  const Matrix x = oracle::random_matrix(n, 2, 19);
  for (bool as_distances : {false, true}) {
    const auto sites = [&](const Matrix &at) { return as_distances ? by_distances(at, n, 2) : by_coordinates(at, n, 2); };
    const varsift::Eigenmaps base = maps_of(sites(x), kDefault);
    ASSERT_GT(base.kept, 3);
    for (int k : {-540, -300, -40, 40, 300, 520}) {
      const bool extreme = std::abs(k) > 300;
      if (extreme && as_distances) continue;
      Matrix scaled(x);
      for (double &v : scaled) v = std::ldexp(v, k);
      const varsift::Eigenmaps m = maps_of(sites(scaled), kDefault);
      const std::string label = std::string(as_distances ? "distances" : "coordinates") + " times 2^" + std::to_string(k);
      EXPECT_EQ(m.threshold, std::ldexp(base.threshold, k)) << label;
      ASSERT_EQ(m.kept, base.kept) << label;
      EXPECT_EQ(fixture::fingerprint(m.maps.data(), m.maps.size()), fixture::fingerprint(base.maps.data(), base.maps.size()))
          << label;
      EXPECT_EQ(fixture::fingerprint(m.moran.data(), m.moran.size()), fixture::fingerprint(base.moran.data(), base.moran.size()))
          << label;
      if (!extreme) {
        for (int j = 0; j < m.kept; ++j) EXPECT_EQ(m.values[j], std::ldexp(base.values[j], 2 * k)) << label;
      }
    }
  }
}

// Enough sites for the back transformation of their many maps to go in several items:
// the same doubles on any number of threads.
TEST(eigenmaps, SameDoublesOnAnyNumberOfThreads) {
  const int n = 120;
  const Matrix x = oracle::random_matrix(n, 2, 23);
  const varsift::Eigenmaps one = maps_of(by_coordinates(x, n, 2), kDefault, true, 1);
  ASSERT_GT(one.kept, 32);
  for (int threads : {2, 3, 8})
    EXPECT_EQ(bits_of(maps_of(by_coordinates(x, n, 2), kDefault, true, threads)), bits_of(one)) << threads << " threads";
}
