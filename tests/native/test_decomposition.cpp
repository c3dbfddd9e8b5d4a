// The package's eigen decompositions against hand-worked tables and plain loops:
// Gower's centring, the principal coordinates of a dissimilarity (their eigenvalues, the
// count of negative ones, the axes that reproduce the distances, the corrections of
// Lingoes and Cailliez), the decomposition of a symmetric matrix by dsyevr's own steps,
// and the eigenvectors above rounding only, each the same doubles on any number of
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decomposition.h"
#include "eigen.h"
#include "fixtures.h"
#include "host.h"
#include "lapack_double.h"
#include "oracles.h"
#include "threads.h"

namespace {

using fixture::Workers;
using oracle::Matrix;

constexpr double kEps = std::numeric_limits<double>::epsilon();

double largest_of(const std::vector<double> &v) {
  double largest = 0;
  for (double x : v) largest = std::fmax(largest, std::fabs(x));
  return largest;
}

// A random symmetric n x n matrix.
Matrix symmetric(int n, unsigned seed) {
  Matrix a = oracle::random_matrix(n, n, seed);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) a[static_cast<std::size_t>(i) * n + j] = a[static_cast<std::size_t>(j) * n + i];
  return a;
}

// The Gower-centred matrix of -d^2 / 2 by plain loops, for dissimilarities in R's dist
// order, each plus `linear`, their squares plus 2 `square` off the diagonal.
Matrix plain_gower(const std::vector<double> &d, int n, double square = 0, double linear = 0) {
  Matrix a = oracle::square_of_dist(d, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double &cell = a[static_cast<std::size_t>(j) * n + i];
      cell = i == j ? 0 : -((cell + linear) * (cell + linear) + 2 * square) / 2;
    }
  return oracle::gower(a, n);
}

// What gower_axes() gives: the n eigenvalues, decreasing, and the `count` axes (n x count).
struct Axes {
  std::vector<double> values;
  Matrix axes;
  int count = 0;
};
Axes axes_of(const std::vector<double> &d, int n, double scale = 1, double square = 0, double linear = 0) {
  Axes out;
  out.values.assign(static_cast<std::size_t>(n), -1.0);
  out.axes.assign(static_cast<std::size_t>(n) * n, 0.0);
  varsift::InterruptPoll poll;
  out.count = varsift::gower_axes(d.data(), n, scale, square, linear, out.values.data(), out.axes.data(), poll);
  out.axes.resize(static_cast<std::size_t>(n) * out.count);
  return out;
}

// The eigenvalues of the symmetric matrix a by Jacobi, decreasing.
std::vector<double> decreasing_values(const Matrix &a, int n) {
  std::vector<double> values = oracle::jacobi(a, n).values;
  std::reverse(values.begin(), values.end());
  return values;
}

}  // namespace

// Every cell less the means of its row and its column plus the grand mean: exact for a
// table of small integers whose means are quarters, and rows and columns that sum to 0;
// within rounding of the plain loop for five rows.
TEST(gower_centre, RowAndColumnMeansTakenOff) {
  Matrix a = {0, -2, -4, -8, -2, 0, -6, -2, -4, -6, 0, -10, -8, -2, -10, 0};
  const Matrix expected = oracle::gower(a, 4);
  varsift::InterruptPoll poll;
  varsift::gower_centre(a.data(), 4, poll);
  EXPECT_EQ(a, expected);
  for (int i = 0; i < 4; ++i) {
    double row = 0, column = 0;
    for (int j = 0; j < 4; ++j) {
      row += a[static_cast<std::size_t>(j) * 4 + i];
      column += a[static_cast<std::size_t>(i) * 4 + j];
    }
    EXPECT_EQ(row, 0.0);
    EXPECT_EQ(column, 0.0);
  }

  Matrix b = symmetric(5, 3);
  const Matrix plain = oracle::gower(b, 5);
  varsift::gower_centre(b.data(), 5, poll);
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], plain[i], 8 * kEps);
}

// Worked by hand: two sites 3 apart (-d^2 / 2 centred: 9/4 (1, -1; -1, 1), eigenvalue
// 9/2), an equilateral triangle of side 2 (2 J: 2, 2, 0), the unit square (the scatter
// of its centred corners: 1, 1, 0, 0) and four sites on a line at 0, 1, 3 and 7 (their
// sum of squared deviations, 28.75, then zeros). The eigenvalues come decreasing, the
// axes of those above rounding are centred, orthogonal with squared lengths the
// eigenvalues, and reproduce the distances.
TEST(gower_axes, WorkedEuclideanExamples) {
  const double root2 = std::sqrt(2.0);
  struct Case { const char *name; int n; std::vector<double> d, values; int count; };
  const Case cases[] = {
      {"two sites", 2, {3}, {4.5, 0}, 1},
      {"equilateral triangle", 3, {2, 2, 2}, {2, 2, 0}, 2},
      {"unit square", 4, {1, root2, 1, 1, root2, 1}, {1, 1, 0, 0}, 2},
      {"four sites on a line", 4, {1, 3, 7, 2, 6, 4}, {28.75, 0, 0, 0}, 1},
  };
  for (const Case &c : cases) {
    const Axes got = axes_of(c.d, c.n);
    const double tolerance = 1e-13 * largest_of(c.values);
    ASSERT_EQ(got.count, c.count) << c.name;
    for (int k = 0; k < c.n; ++k) EXPECT_NEAR(got.values[k], c.values[k], tolerance) << c.name << ", value " << k;
    const Matrix lengths = oracle::cross(got.axes, c.n, c.count);
    for (int a = 0; a < c.count; ++a) {
      double sum = 0;
      for (int i = 0; i < c.n; ++i) sum += got.axes[static_cast<std::size_t>(a) * c.n + i];
      EXPECT_NEAR(sum, 0, tolerance) << c.name;
      for (int b = 0; b < c.count; ++b)
        EXPECT_NEAR(lengths[static_cast<std::size_t>(b) * c.count + a], a == b ? c.values[a] : 0, tolerance) << c.name;
    }
    const std::vector<double> distances = oracle::euclidean_dist(got.axes, c.n, c.count);
    for (std::size_t k = 0; k < c.d.size(); ++k) EXPECT_NEAR(distances[k], c.d[k], 1e-13 * largest_of(c.d)) << c.name;
    // The zeros come out as rounding, of either sign: none is negative beyond it.
    EXPECT_EQ(varsift::negative_beyond_rounding(got.values.data(), c.n), 0) << c.name;
  }
}

// Twelve sites in the plane: two eigenvalues above rounding, and ten zeros that come out
// as rounding of both signs, none of them counted as negative.
TEST(gower_axes, RoundingZerosAreNotNegative) {
  const int n = 12;
  const Axes got = axes_of(oracle::euclidean_dist(oracle::random_matrix(n, 2, 4), n, 2), n);
  EXPECT_EQ(got.count, 2);
  EXPECT_LT(*std::min_element(got.values.begin(), got.values.end()), 0.0);  // the case has them
  EXPECT_EQ(varsift::negative_beyond_rounding(got.values.data(), n), 0);
}

// The dissimilarities divided by a scale: eigenvalues divided by its square, the same
// axes (each times the scale), within rounding.
TEST(gower_axes, ScaleDividesTheValuesAndKeepsTheAxes) {
  const int n = 6;
  const std::vector<double> d = oracle::euclidean_dist(oracle::random_matrix(n, 3, 8), n, 3);
  const Axes plain = axes_of(d, n);
  ASSERT_EQ(plain.count, 3);
  for (double scale : {4.0, 0.5, 3.0}) {
    const Axes scaled = axes_of(d, n, scale);
    ASSERT_EQ(scaled.count, plain.count) << scale;
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(scaled.values[k] * scale * scale, plain.values[k], 1e-13 * plain.values[0]) << scale;
    // Axes agree up to the sign of each.
    for (int a = 0; a < plain.count; ++a) {
      const double *p = plain.axes.data() + static_cast<std::size_t>(a) * n, *s = scaled.axes.data() + static_cast<std::size_t>(a) * n;
      const double sign = p[0] * s[0] < 0 ? -1 : 1;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(s[i] * sign, p[i], 1e-12) << scale;
    }
  }
}

// Dissimilarities that no Euclidean configuration has (random ones, and one site far
// from two that are close to everything): every eigenvalue, negative ones included, is
// Jacobi's of the plain Gower matrix, and as many of them negative beyond rounding; the
// axes are those of the positive ones, whose products give its positive part; and Lingoes' correction adds its constant c to every
// eigenvalue but the constant vector's 0 (the centred -c (11' - I) is c J), with
// Cailliez's checked against Jacobi again.
TEST(gower_axes, NonEuclideanDissimilaritiesAndTheirCorrections) {
  const int n = 7;
  std::vector<double> random_d = oracle::random_matrix(n * (n - 1) / 2, 1, 12);
  for (double &v : random_d) v = 1.5 + v / 2;  // in [1, 2)
  std::vector<double> far_d(n * (n - 1) / 2, 1.0);
  far_d[n - 2] = 3;  // sites 1 and n, two apart of any other
  for (const std::vector<double> *d : {&random_d, &far_d}) {
    const Matrix gower = plain_gower(*d, n);
    const std::vector<double> expected = decreasing_values(gower, n);
    ASSERT_LT(expected.back(), -0.05);  // not Euclidean
    const Axes got = axes_of(*d, n);
    int positive = 0, negative = 0;
    for (double v : expected) {
      positive += v > 1e-8;
      negative += v < -1e-8;
    }
    EXPECT_EQ(got.count, positive);
    EXPECT_EQ(varsift::negative_beyond_rounding(got.values.data(), n), negative);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(got.values[k], expected[k], 1e-13 * largest_of(expected)) << k;
    const oracle::Eigen e = oracle::jacobi(gower, n);
    Matrix positive_part(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k)
      if (e.values[k] > 1e-8)
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            positive_part[static_cast<std::size_t>(j) * n + i] +=
                e.values[k] * e.vectors[static_cast<std::size_t>(k) * n + i] * e.vectors[static_cast<std::size_t>(k) * n + j];
    const Matrix products = oracle::outer(got.axes, n, got.count);
    for (std::size_t i = 0; i < products.size(); ++i) EXPECT_NEAR(products[i], positive_part[i], 1e-13 * largest_of(expected));

    const double c = 0.5 - expected.back();
    const Axes lingoes = axes_of(*d, n, 1, c, 0);
    EXPECT_EQ(lingoes.count, n - 1);
    for (int k = 0; k < n - 1; ++k) {
      const double shifted = k < positive ? expected[k] : expected[k + 1];  // the 0 moves to the end
      EXPECT_NEAR(lingoes.values[k], shifted + c, 1e-13 * (largest_of(expected) + c)) << "Lingoes, value " << k;
    }
    EXPECT_NEAR(lingoes.values[n - 1], 0, 1e-13 * (largest_of(expected) + c));

    const std::vector<double> cailliez = decreasing_values(plain_gower(*d, n, 0, 1.25), n);
    const Axes corrected = axes_of(*d, n, 1, 0, 1.25);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(corrected.values[k], cailliez[k], 1e-13 * largest_of(cailliez)) << "Cailliez";
  }
}

namespace {

// What symmetric_eigen() gives a matrix on a pool of `threads` threads, and the number
// of dsyevr calls that computed a decomposition.
struct EigenRun {
  varsift::Vector<double> values, vectors;
  long whole_calls = 0;
};
EigenRun run_symmetric_eigen(const Matrix &a, int n, int threads) {
  Workers w(threads);
  varsift::Vector<double> matrix(a.begin(), a.end());
  EigenRun out;
  rtest::fail_symmetric_eigen(0, 0);
  varsift::symmetric_eigen(matrix, n, out.values, out.vectors, &w.pool, &w.poll);
  out.whole_calls = rtest::symmetric_eigens();
  return out;
}

}  // namespace

// Against Jacobi on a small matrix: the eigenvalues ascending, each eigenvector a unit
// vector with a A v - lambda v residual of rounding, all orthogonal.
TEST(symmetric_eigen, EigenpairsOfJacobi) {
  const int n = 9;
  const Matrix a = symmetric(n, 17);
  const EigenRun got = run_symmetric_eigen(a, n, 1);
  const oracle::Eigen e = oracle::jacobi(a, n);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(got.values[k], e.values[k], 1e-13) << k;
    EXPECT_LT(oracle::eigen_residual(a, n, got.vectors.data() + static_cast<std::size_t>(k) * n, got.values[k]), 1e-13);
  }
  const Matrix gram = oracle::cross(Matrix(got.vectors.begin(), got.vectors.end()), n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(gram[static_cast<std::size_t>(j) * n + i], i == j, 1e-14);
}

// On several threads the back transformation of a large enough matrix goes in items of
// its own, by the blocks of dsyevr's call, with no call of dsyevr that decomposes: the
// same eigenvalues and eigenvectors as dsyevr's on one thread, to the bit. Below 144
// rows, and for a matrix that dsyevr scales first, dsyevr runs whole.
TEST(symmetric_eigen, SplitOnThreadsGivesTheDoublesOfDsyevr) {
  struct Case { int n; double scale; bool split; };
  const Case cases[] = {{128, 1, false}, {144, 1, true}, {200, 1, true}, {301, 1e-3, true}, {200, 1e160, false}};
  for (const Case &c : cases) {
    Matrix a = symmetric(c.n, 50 + c.n);
    for (double &v : a) v *= c.scale;
    const EigenRun whole = run_symmetric_eigen(a, c.n, 1);
    ASSERT_EQ(whole.whole_calls, 1) << c.n;
    for (int threads : {2, 3, 8}) {
      const EigenRun split = run_symmetric_eigen(a, c.n, threads);
      EXPECT_EQ(split.whole_calls, c.split ? 0 : 1) << c.n << ", " << threads << " threads";
      EXPECT_EQ(fixture::fingerprint(split.values.data(), split.values.size()),
                fixture::fingerprint(whole.values.data(), whole.values.size()))
          << c.n << ", " << threads << " threads";
      EXPECT_EQ(fixture::fingerprint(split.vectors.data(), split.vectors.size()),
                fixture::fingerprint(whole.vectors.data(), whole.vectors.size()))
          << c.n << ", " << threads << " threads";
    }
  }
}

// A failure that LAPACK reports is a Failure that names the routine and its code.
TEST(symmetric_eigen, LapackFailureIsReported) {
  const int n = 10;
  const Matrix a = symmetric(n, 3);
  for (int threads : {1, 4}) {
    Workers w(threads);
    varsift::Vector<double> matrix(a.begin(), a.end()), values, vectors;
    rtest::fail_symmetric_eigen(1, 7);
    try {
      varsift::symmetric_eigen(matrix, n, values, vectors, &w.pool, &w.poll);
      ADD_FAILURE() << "no failure reported";
    } catch (const varsift::Failure &f) {
      EXPECT_STREQ(f.what(), "the eigen decomposition failed (LAPACK dsyevr INFO = 7)");
    }
  }
}

namespace {

// The Gower-centred matrix of -d^2 / 2 for n random points in `dims` dimensions, and the
// eigenvalues of the centred points' scatter matrix X'X (dims x dims, by Jacobi), which
// are its nonzero ones.
struct PointCloud {
  Matrix gower;
  std::vector<double> scatter_values;  // increasing
};
PointCloud point_cloud(int n, int dims, unsigned seed) {
  const Matrix x = oracle::centred(oracle::random_matrix(n, dims, seed), n, dims);
  PointCloud out;
  out.gower = plain_gower(oracle::euclidean_dist(x, n, dims), n);
  out.scatter_values = oracle::jacobi(oracle::cross(x, n, dims), dims).values;
  return out;
}

}  // namespace

// Only the eigenvectors above rounding: for points in `dims` dimensions exactly `dims`
// of them, with the eigenvalues of the points' scatter matrix; each eigenvector has a
// residual of rounding against the matrix and unit length, all are orthogonal; the
// matrix is taken over and freed; and the doubles are the same on any number of threads
// (70 vectors: three items of the back transformation, over five blocks of reflectors).
TEST(decompose_symmetric, EigenvectorsAboveRoundingOnly) {
  struct Case { int n, dims; };
  const Case cases[] = {{12, 2}, {60, 5}, {150, 70}};
  for (const Case &c : cases) {
    const PointCloud cloud = point_cloud(c.n, c.dims, 90 + c.n);
    const double top = cloud.scatter_values.back();
    std::string first;
    for (int threads : {1, 2, 3, 8}) {
      varsift::Vector<double> matrix(cloud.gower.begin(), cloud.gower.end());
      varsift::InterruptPoll poll;
      const varsift::SymmetricEigen e =
          varsift::decompose_symmetric(std::move(matrix), c.n, varsift::Eigenvectors::kAboveRounding, threads, poll);
      EXPECT_TRUE(matrix.empty());
      ASSERT_EQ(e.count, c.dims) << c.n;
      ASSERT_EQ(e.values.size(), static_cast<std::size_t>(c.n));
      ASSERT_EQ(e.vectors.size(), static_cast<std::size_t>(c.n) * c.dims);
      for (int k = 0; k < c.dims; ++k) {
        const double value = e.values[static_cast<std::size_t>(c.n - c.dims + k)];
        EXPECT_NEAR(value, cloud.scatter_values[k], 1e-12 * top) << c.n << ", value " << k;
        EXPECT_LT(oracle::eigen_residual(cloud.gower, c.n, e.vectors.data() + static_cast<std::size_t>(k) * c.n, value),
                  1e-12 * top)
            << c.n << ", vector " << k;
      }
      const Matrix gram = oracle::cross(Matrix(e.vectors.begin(), e.vectors.end()), c.n, c.dims);
      for (int i = 0; i < c.dims; ++i)
        for (int j = 0; j < c.dims; ++j) EXPECT_NEAR(gram[static_cast<std::size_t>(j) * c.dims + i], i == j, 1e-12);
      const std::string bits = fixture::fingerprint(e.values.data(), e.values.size()) +
                               fixture::fingerprint(e.vectors.data(), e.vectors.size());
      if (threads == 1) first = bits;
      else EXPECT_EQ(bits, first) << c.n << ", " << threads << " threads";
    }
  }
}

// Every eigenpair, as R's eigen() asks for them: all n values, ascending (the points'
// scatter values on top of rounding), and n orthonormal vectors.
TEST(decompose_symmetric, EveryEigenpair) {
  const int n = 30, dims = 4;
  const PointCloud cloud = point_cloud(n, dims, 5);
  varsift::InterruptPoll poll;
  const varsift::SymmetricEigen e = varsift::decompose_symmetric(
      varsift::Vector<double>(cloud.gower.begin(), cloud.gower.end()), n, varsift::Eigenvectors::kAll, 1, poll);
  const double top = cloud.scatter_values.back();
  ASSERT_EQ(e.count, n);
  EXPECT_TRUE(std::is_sorted(e.values.begin(), e.values.end()));
  for (int k = 0; k < n; ++k) {
    const double expected = k < n - dims ? 0.0 : cloud.scatter_values[static_cast<std::size_t>(k - (n - dims))];
    EXPECT_NEAR(e.values[k], expected, 1e-12 * top) << k;
    EXPECT_LT(oracle::eigen_residual(cloud.gower, n, e.vectors.data() + static_cast<std::size_t>(k) * n, e.values[k]),
              1e-12 * top);
  }
  const Matrix gram = oracle::cross(Matrix(e.vectors.begin(), e.vectors.end()), n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(gram[static_cast<std::size_t>(j) * n + i], i == j, 1e-13);
}

// LAPACK's failure, on the decomposition's own thread, comes back as a Failure that names
// it once that thread has ended.
TEST(decompose_symmetric, LapackFailureIsReported) {
  const PointCloud cloud = point_cloud(20, 3, 6);
  varsift::InterruptPoll poll;
  rtest::fail_symmetric_eigen(1, 4);
  try {
    varsift::decompose_symmetric(varsift::Vector<double>(cloud.gower.begin(), cloud.gower.end()), 20,
                                 varsift::Eigenvectors::kAll, 1, poll);
    ADD_FAILURE() << "no failure reported";
  } catch (const varsift::Failure &f) {
    EXPECT_STREQ(f.what(), "the eigen decomposition failed (LAPACK dsyevr INFO = 4)");
  }
}
