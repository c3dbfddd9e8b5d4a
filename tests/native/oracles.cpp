/*
 * Computes reference results for the tests by short, direct loops instead of the library's
 * kernels. Matrices are flat vectors stored column after column, and nearly every function reaches
 * their cells through at(), with the dimensions passed alongside because a Matrix does not carry
 * them. The small operations build on each other: cross and outer are products with a transpose,
 * and jacobi measures its convergence with squares.
 */
#include "oracles.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>

namespace oracle {

namespace {
// The cast comes first so that the multiplication is done in size_t and cannot overflow int. Row 1
// of column 2 with 3 rows is cell 2 * 3 + 1 = 7.
std::size_t at(int row, int col, int rows) { return static_cast<std::size_t>(col) * rows + row; }
}  // namespace

Matrix random_matrix(int rows, int cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Matrix a(static_cast<std::size_t>(rows) * cols);
  for (double &cell : a) cell = uniform(generator);
  return a;
}

// Turns column-major storage into row-major, the layout where cell (r, c) sits at r * m + c.
std::vector<double> rows_of(const Matrix &a, int n, int m) {
  std::vector<double> out(a.size());
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < m; ++c) out[static_cast<std::size_t>(r) * m + c] = a[at(r, c, n)];
  return out;
}

Matrix centred(Matrix a, int n, int m) {
  for (int c = 0; c < m; ++c) {
    double sum = 0;
    for (int r = 0; r < n; ++r) sum += a[at(r, c, n)];
    for (int r = 0; r < n; ++r) a[at(r, c, n)] -= sum / n;
  }
  return a;
}

Matrix product(const Matrix &a, const Matrix &b, int n, int k, int m) {
  Matrix out(static_cast<std::size_t>(n) * m, 0.0);
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < n; ++r) {
      double sum = 0;
      for (int l = 0; l < k; ++l) sum += a[at(r, l, n)] * b[at(l, c, k)];
      out[at(r, c, n)] = sum;
    }
  return out;
}

Matrix transposed(const Matrix &a, int n, int m) {
  Matrix out(a.size());
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < n; ++r) out[at(c, r, m)] = a[at(r, c, n)];
  return out;
}

Matrix cross(const Matrix &a, int n, int m) { return product(transposed(a, n, m), a, m, n, m); }

Matrix outer(const Matrix &a, int n, int m) { return product(a, transposed(a, n, m), n, m, n); }

// Row r of the result is row order[r] of y, so order holds 0-based row numbers.
Matrix permuted_rows(const Matrix &y, int n, int p, const std::vector<int> &order) {
  Matrix out(y.size());
  for (int c = 0; c < p; ++c)
    for (int r = 0; r < n; ++r) out[at(r, c, n)] = y[at(order[static_cast<std::size_t>(r)], c, n)];
  return out;
}

// Returns only the columns that add a direction, so q ends up n x rank and may be narrower than x.
Matrix gram_schmidt(const Matrix &x, int n, int m, double floor, int &rank) {
  Matrix q;
  rank = 0;
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int c = 0; c < m; ++c) {
    double own = 0;
    for (int r = 0; r < n; ++r) {
      v[r] = x[at(r, c, n)];
      own += v[r] * v[r];
    }
    // The second pass removes what rounding left of the earlier directions after the first, which
    // matters for nearly dependent columns.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < rank; ++k) {
        double dot = 0;
        for (int r = 0; r < n; ++r) dot += q[at(r, k, n)] * v[r];
        for (int r = 0; r < n; ++r) v[r] -= dot * q[at(r, k, n)];
      }
    double left = 0;
    for (double cell : v) left += cell * cell;
    // Both limits apply to squared lengths: 1e-20 of the square means 1e-10 of the column's
    // length. A zero column meets 0 <= 0 and is skipped, so norm is never zero.
    if (left <= floor || left <= 1e-20 * own) continue;
    const double norm = std::sqrt(left);
    for (double cell : v) q.push_back(cell / norm);
    ++rank;
  }
  return q;
}

// Forms Q(Q'y) one basis column at a time, which is the projection only if the columns of q are
// orthonormal. With k = 0 the result is all zeros.
Matrix project(const Matrix &q, int n, int k, const Matrix &y, int p) {
  Matrix out(static_cast<std::size_t>(n) * p, 0.0);
  for (int c = 0; c < p; ++c)
    for (int a = 0; a < k; ++a) {
      double dot = 0;
      for (int r = 0; r < n; ++r) dot += q[at(r, a, n)] * y[at(r, c, n)];
      for (int r = 0; r < n; ++r) out[at(r, c, n)] += dot * q[at(r, a, n)];
    }
  return out;
}

double squares(const Matrix &a) {
  double sum = 0;
  for (double cell : a) sum += cell * cell;
  return sum;
}

// Squared correlation over all cells, so shift and scale do not matter: 1, 2, 3 against 2, 4, 6
// gives 4 * 4 / (2 * 8) = 1.
double cell_R2(const Matrix &a, const Matrix &b) {
  const double count = static_cast<double>(a.size());
  const double mean_a = std::accumulate(a.begin(), a.end(), 0.0) / count;
  const double mean_b = std::accumulate(b.begin(), b.end(), 0.0) / count;
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - mean_a) * (b[i] - mean_b);
    aa += (a[i] - mean_a) * (a[i] - mean_a);
    bb += (b[i] - mean_b) * (b[i] - mean_b);
  }
  return ab * ab / (aa * bb);
}

// Expects a symmetric matrix. Each rotation zeroes one off-diagonal pair, possibly refilling
// others a little, so sweeps repeat until the off-diagonal part is negligible.
Eigen jacobi(Matrix a, int n) {
  Matrix v(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) v[at(i, i, n)] = 1;
  const double whole = squares(a);
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (i != j) off += a[at(i, j, n)] * a[at(i, j, n)];
    // Rotations preserve the total sum of squares, so the starting value in whole stays a valid
    // yardstick. A zero matrix stops here at once.
    if (off <= 1e-30 * whole) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[at(p, q, n)];
        if (apq == 0) continue;
        // The rotation in the (p, q) plane that zeroes a_pq: t = tan of its angle, the
        // root of t^2 + 2 theta t - 1 of least size.
        const double theta = (a[at(q, q, n)] - a[at(p, p, n)]) / (2 * apq);
        // Equal diagonal cells give theta = 0, which must yield t = 1 and not 0. For rows (2, 1)
        // and (1, 2) that makes c = s, and the diagonal becomes 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < n; ++k) {  // a J
          const double kp = a[at(k, p, n)], kq = a[at(k, q, n)];
          a[at(k, p, n)] = c * kp - s * kq;
          a[at(k, q, n)] = s * kp + c * kq;
        }
        for (int k = 0; k < n; ++k) {  // J'(a J)
          const double pk = a[at(p, k, n)], qk = a[at(q, k, n)];
          a[at(p, k, n)] = c * pk - s * qk;
          a[at(q, k, n)] = s * pk + c * qk;
        }
        // Applying the same rotations to v keeps its column k paired with diagonal cell k, so it
        // ends as that eigenvalue's vector.
        for (int k = 0; k < n; ++k) {
          const double kp = v[at(k, p, n)], kq = v[at(k, q, n)];
          v[at(k, p, n)] = c * kp - s * kq;
          v[at(k, q, n)] = s * kp + c * kq;
        }
      }
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices, not values, so that values and vectors are then copied out in the same
  // ascending order.
  std::sort(order.begin(), order.end(), [&](int i, int j) { return a[at(i, i, n)] < a[at(j, j, n)]; });
  Eigen out;
  for (int k : order) {
    out.values.push_back(a[at(k, k, n)]);
    out.vectors.insert(out.vectors.end(), v.begin() + static_cast<std::ptrdiff_t>(at(0, k, n)),
                       v.begin() + static_cast<std::ptrdiff_t>(at(0, k + 1, n)));
  }
  return out;
}

double eigen_residual(const Matrix &a, int n, const double *v, double value) {
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    double av = 0;
    for (int j = 0; j < n; ++j) av += a[at(i, j, n)] * v[j];
    worst = std::max(worst, std::fabs(av - value * v[i]));
  }
  return worst;
}

// Means are all taken from the untouched input. The grand mean is added back because subtracting
// both the row and the column mean removes it twice.
Matrix gower(const Matrix &a, int n) {
  std::vector<double> row(static_cast<std::size_t>(n), 0.0), col(static_cast<std::size_t>(n), 0.0);
  double all = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      row[i] += a[at(i, j, n)] / n;
      col[j] += a[at(i, j, n)] / n;
      all += a[at(i, j, n)] / (static_cast<double>(n) * n);
    }
  Matrix out(a.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) out[at(i, j, n)] = a[at(i, j, n)] - row[i] - col[j] + all;
  return out;
}

// Reads d as the lower triangle, column by column: for n = 3 the pairs are (1,0), (2,0), (2,1). It
// needs n(n - 1)/2 entries, which are mirrored as they are, not squared.
Matrix square_of_dist(const std::vector<double> &d, int n) {
  Matrix out(static_cast<std::size_t>(n) * n, 0.0);
  std::size_t k = 0;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      out[at(i, j, n)] = d[k];
      out[at(j, i, n)] = d[k];
      ++k;
    }
  return out;
}

// Emits pairs in the order square_of_dist reads them.
std::vector<double> euclidean_dist(const Matrix &x, int n, int dims) {
  std::vector<double> d;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < dims; ++k) sum += (x[at(i, k, n)] - x[at(j, k, n)]) * (x[at(i, k, n)] - x[at(j, k, n)]);
      d.push_back(std::sqrt(sum));
    }
  return d;
}

// Kruskal's algorithm: the shortest edges are taken first and kept only when they join two
// separate components.
double longest_spanning_edge(const Matrix &d, int n) {
  struct Edge {
    double length;
    int a, b;
  };
  std::vector<Edge> edges;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) edges.push_back({d[at(i, j, n)], i, j});
  std::stable_sort(edges.begin(), edges.end(), [](const Edge &x, const Edge &y) { return x.length < y.length; });
  std::vector<int> component(static_cast<std::size_t>(n));
  std::iota(component.begin(), component.end(), 0);
  const auto root = [&](int i) {
    while (component[i] != i) i = component[i];
    return i;
  };
  double longest = 0;
  int joined = 1;
  for (const Edge &e : edges) {
    const int ra = root(e.a), rb = root(e.b);
    if (ra == rb) continue;
    component[ra] = rb;
    // Edges arrive in ascending length, so the latest one kept is the longest. Points at 0, 1 and
    // 3 keep edges 1 and 2 and return 2.
    longest = e.length;
    if (++joined == n) break;
  }
  return longest;
}

}  // namespace oracle
