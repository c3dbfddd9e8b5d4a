// The model with all of X against plain computations: its rank by the rank rule on
// Jacobi's eigenvalues, its R squared and basis against Gram-Schmidt's projection, its
// permutation test against the partial F of each row order computed by plain sums, and
// the narrowing of a wide response against its Gram matrix. Every result is the same
// double on any number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "constants.h"
#include "fixtures.h"
#include "global.h"
#include "host.h"
#include "oracles.h"
#include "orders.h"
#include "prepare.h"
#include "r_doubles.h"
#include "threads.h"

namespace {

using fixture::Workers;
using oracle::Matrix;

const int kThreadCounts[] = {1, 2, 3, 8};

// A matrix held row after row, as the library's tables are, for as long as a model
// that reads it.
struct Rows {
  Rows(const Matrix &a, int n, int m) : cells(oracle::rows_of(a, n, m)), n(n), m(m) {}
  varsift::RowTable table() const { return {cells.data(), n, m}; }
  std::vector<double> cells;
  int n, m;
};

// A matrix of columns made to order: random, or of a given rank (a product of random
// n x rank and rank x m factors), then with columns replaced by sums or copies of
// others, by zeros, or by +-1e-7 (a direction whose sum of squares is under the
// floor), and centred when asked.
struct Columns {
  Columns(int rows, int cols) : n(rows), m(cols) {}
  Columns &of_rank(int rank) { product_rank = rank; return *this; }
  Columns &sum(int target, int a, int b = -1) { sums.push_back({target, a, b}); return *this; }
  Columns &zero(int j) { zeros.push_back(j); return *this; }
  Columns &under_the_floor(int j) { tiny.push_back(j); return *this; }
  Columns &centred() { centre = true; return *this; }
  int n, m;
  int product_rank = 0;                  // 0: random cells
  std::vector<std::vector<int>> sums;    // {target, a, b}: a + b, or a copy of a when b < 0
  std::vector<int> zeros, tiny;
  bool centre = false;
};

Matrix made(const Columns &c, unsigned seed) {
  Matrix x = c.product_rank > 0 ? oracle::product(oracle::random_matrix(c.n, c.product_rank, seed),
                                                  oracle::random_matrix(c.product_rank, c.m, seed + 1), c.n,
                                                  c.product_rank, c.m)
                                : oracle::random_matrix(c.n, c.m, seed);
  const auto column = [&](int j) { return x.begin() + static_cast<std::ptrdiff_t>(j) * c.n; };
  for (const std::vector<int> &s : c.sums)
    for (int i = 0; i < c.n; ++i) column(s[0])[i] = column(s[1])[i] + (s[2] >= 0 ? column(s[2])[i] : 0.0);
  for (int j : c.zeros) std::fill(column(j), column(j) + c.n, 0.0);
  for (int j : c.tiny)
    for (int i = 0; i < c.n; ++i) column(j)[i] = i % 2 ? -1e-7 : 1e-7;
  return c.centre ? oracle::centred(x, c.n, c.m) : x;
}

// The rank of x by the rule: the eigenvalues of x'x (or of xx', which has the same
// nonzero ones) above the floor, by Jacobi.
int rank_by_rule(const Matrix &x, int n, int m) {
  const oracle::Eigen e = m <= n ? oracle::jacobi(oracle::cross(x, n, m), m) : oracle::jacobi(oracle::outer(x, n, m), n);
  int rank = 0;
  for (double v : e.values) rank += v > varsift::kSingularValueFloor;
  return rank;
}

// The R squared of y on the column space of x as the library defines it: the squared
// correlation of the cells of y and of its projection, here by Gram-Schmidt.
double plain_R2(const Matrix &x, int n, int m, const Matrix &y, int p) {
  int rank = 0;
  const Matrix q = oracle::gram_schmidt(x, n, m, varsift::kSingularValueFloor, rank);
  if (rank == 0) return 0;
  return oracle::cell_R2(y, oracle::project(q, n, rank, y, p));
}

std::vector<int> reversed(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) order[static_cast<std::size_t>(r)] = n - 1 - r;
  return order;
}

// The shapes of X, each with the rank the rule gives it: the Cholesky route (m < n - 1)
// with pivots in one block and in two, the eigenvector route (m >= n - 1), exact
// dependences, zero columns and a column under the floor.
struct ModelCase {
  const char *name;
  Columns x;
  int rank;
};
const ModelCase kModels[] = {
    {"tall", Columns(12, 3), 3},
    {"a sum of two columns", Columns(12, 4).sum(3, 0, 1), 3},
    {"a copy and a zero column", Columns(12, 4).sum(2, 0).zero(3), 2},
    {"a column under the floor", Columns(12, 3).under_the_floor(1), 2},
    {"centred", Columns(20, 5).centred(), 5},
    {"tall of rank 3", Columns(30, 8).of_rank(3), 3},
    {"two blocks of pivots, dependences in both", Columns(60, 40).sum(5, 1, 2).sum(37, 3, 35).sum(39, 10), 37},
    {"m = n - 1", Columns(8, 7), 7},
    {"wide", Columns(6, 9), 6},
    {"wide and centred", Columns(7, 10).centred(), 6},
    {"wide of rank 4", Columns(10, 12).of_rank(4), 4},
    {"zero", Columns(5, 2).zero(0).zero(1), 0},
};

}  // namespace

// The rank is the rule's (Jacobi's eigenvalues of X'X above the floor) and the one each
// case was built with; the R squared of one and of three response columns, with the rows
// as they are and reversed, is Gram-Schmidt's within 1e-12.
TEST(GlobalModel, RankAndRSquaredOfThePlainProjection) {
  unsigned seed = 1;
  for (const ModelCase &c : kModels) {
    const int n = c.x.n, m = c.x.m;
    const Matrix x = made(c.x, seed += 2);
    ASSERT_EQ(rank_by_rule(x, n, m), c.rank) << c.name;  // the case is what it says
    const Rows xr(x, n, m);
    Workers w(1);
    const varsift::GlobalModel model(xr.table(), w.pool, w.poll);
    EXPECT_EQ(model.rank(), c.rank) << c.name;
    EXPECT_EQ(model.rows(), n) << c.name;
    for (int p : {1, 3}) {
      const Matrix y = oracle::random_matrix(n, p, seed + 100);
      const Rows yr(y, n, p);
      varsift::Vector<double> work(model.work_doubles(p));
      EXPECT_NEAR(model.R2(yr.table(), nullptr, work.data(), nullptr, nullptr), plain_R2(x, n, m, y, p), 1e-12)
          << c.name << ", p = " << p;
      const std::vector<int> order = reversed(n);
      EXPECT_NEAR(model.R2(yr.table(), order.data(), work.data(), &w.pool, &w.poll),
                  plain_R2(x, n, m, oracle::permuted_rows(y, n, p, order), p), 1e-12)
          << c.name << ", p = " << p << ", rows reversed";
    }
  }
}

// The orthonormal basis: Q'Q = I, Q Q'y is Gram-Schmidt's projection of y, and ones()
// holds the coordinates Q'1 of the column of ones, within 1e-12.
TEST(GlobalModel, OrthonormalBasisOfTheColumnSpace) {
  unsigned seed = 40;
  for (const ModelCase &c : kModels) {
    const int n = c.x.n, m = c.x.m, k = c.rank;
    const Matrix x = made(c.x, seed += 2);
    const Rows xr(x, n, m);
    Workers w(2);
    const varsift::GlobalModel model(xr.table(), w.pool, w.poll);
    ASSERT_EQ(model.rank(), k) << c.name;
    const varsift::UnsetVector<double> rows = model.orthonormal_rows(w.pool, w.poll);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n) * k) << c.name;
    Matrix q(rows.size());  // n x k, column after column
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < k; ++a) q[static_cast<std::size_t>(a) * n + r] = rows[static_cast<std::size_t>(r) * k + a];
    const Matrix gram = oracle::cross(q, n, k);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b) EXPECT_NEAR(gram[static_cast<std::size_t>(b) * k + a], a == b, 1e-12) << c.name;
    const Matrix y = oracle::random_matrix(n, 2, seed + 1);
    int rank = 0;
    const Matrix plain = oracle::gram_schmidt(x, n, m, varsift::kSingularValueFloor, rank);
    ASSERT_EQ(rank, k) << c.name;
    const Matrix fit = oracle::project(q, n, k, y, 2), expected = oracle::project(plain, n, rank, y, 2);
    for (std::size_t i = 0; i < fit.size(); ++i) EXPECT_NEAR(fit[i], expected[i], 1e-12) << c.name;
    ASSERT_EQ(model.ones().size(), static_cast<std::size_t>(k)) << c.name;
    for (int a = 0; a < k; ++a) {
      double sum = 0;
      for (int r = 0; r < n; ++r) sum += q[static_cast<std::size_t>(a) * n + r];
      EXPECT_NEAR(model.ones()[a], sum, 1e-12) << c.name;
    }
  }
}

// Both routes, large enough for the threads to share the products, the solves and the
// decomposition: the same rank, R squared and basis, to the bit, on any number of threads.
TEST(GlobalModel, SameDoublesOnAnyNumberOfThreads) {
  struct Shape { const char *name; Columns x; int p; };
  const Shape shapes[] = {
      {"Cholesky route", Columns(400, 120).sum(7, 1, 2).centred(), 300},
      {"eigenvector route", Columns(150, 200).centred(), 20},
  };
  for (const Shape &s : shapes) {
    const Matrix x = made(s.x, 7), y = oracle::random_matrix(s.x.n, s.p, 8);
    const Rows xr(x, s.x.n, s.x.m), yr(y, s.x.n, s.p);
    std::string first;
    for (int threads : kThreadCounts) {
      Workers w(threads);
      const varsift::GlobalModel model(xr.table(), w.pool, w.poll);
      varsift::Vector<double> work(model.work_doubles(s.p));
      const double R2 = model.R2(yr.table(), nullptr, work.data(), &w.pool, &w.poll);
      const varsift::UnsetVector<double> basis = model.orthonormal_rows(w.pool, w.poll);
      const std::string bits = std::to_string(model.rank()) + fixture::fingerprint(&R2, 1) +
                               fixture::fingerprint(basis.data(), basis.size()) +
                               fixture::fingerprint(model.ones().data(), model.ones().size());
      if (threads == 1) first = bits;
      else EXPECT_EQ(bits, first) << s.name << ", " << threads << " threads";
    }
  }
}

namespace {

// Row orders the test gives, in turn.
class GivenOrders : public varsift::RowOrders {
 public:
  explicit GivenOrders(std::vector<std::vector<int>> orders) : orders_(std::move(orders)) {}
  long count() const override { return static_cast<long>(orders_.size()); }
  void start() override { next_ = 0; }
  void next(int *order) override {
    const std::vector<int> &o = orders_.at(next_++);
    std::copy(o.begin(), o.end(), order);
  }

 private:
  std::vector<std::vector<int>> orders_;
  std::size_t next_ = 0;
};

std::vector<std::vector<int>> random_orders(int n, int count, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::vector<int>> orders;
  for (int k = 0; k < count; ++k) {
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), generator);
    orders.push_back(order);
  }
  return orders;
}

// A test's tables as the package hands them over: centred X (n x m), covariates Z
// (n x r) and centred Y (n x p), X and Y made orthogonal to Z by Gram-Schmidt.
struct TestCase {
  const char *name;
  int n, m, p, r;
  int product_rank = 0;
};
struct TestTables {
  Matrix x, y, z, z_basis;
  int z_rank = 0;
};
TestTables test_tables(const TestCase &c, unsigned seed) {
  TestTables t;
  t.x = made(Columns(c.n, c.m).of_rank(c.product_rank).centred(), seed);
  t.y = oracle::centred(oracle::random_matrix(c.n, c.p, seed + 2), c.n, c.p);
  if (c.r > 0) {
    t.z = oracle::centred(oracle::random_matrix(c.n, c.r, seed + 3), c.n, c.r);
    t.z_basis = oracle::gram_schmidt(t.z, c.n, c.r, 0, t.z_rank);
    const Matrix zx = oracle::project(t.z_basis, c.n, t.z_rank, t.x, c.m), zy = oracle::project(t.z_basis, c.n, t.z_rank, t.y, c.p);
    for (std::size_t i = 0; i < t.x.size(); ++i) t.x[i] -= zx[i];
    for (std::size_t i = 0; i < t.y.size(); ++i) t.y[i] -= zy[i];
  }
  return t;
}

// The partial F of X beside the covariates for the response with its rows in `order`,
// by plain sums: with a = |P_X y|^2, b = |y|^2 and c = |P_Z y|^2 (all centred, X
// orthogonal to Z), F = (a / k) / ((b - c - a) / (n - k - r - 1)).
double plain_F(const TestTables &t, const TestCase &c, const std::vector<int> &order) {
  const Matrix y = oracle::permuted_rows(t.y, c.n, c.p, order);
  int k = 0;
  const Matrix q = oracle::gram_schmidt(t.x, c.n, c.m, varsift::kSingularValueFloor, k);
  const double a = oracle::squares(oracle::project(q, c.n, k, y, c.p)), b = oracle::squares(y);
  const double cz = t.z_rank > 0 ? oracle::squares(oracle::project(t.z_basis, c.n, t.z_rank, y, c.p)) : 0.0;
  return (a / k) / ((b - cz - a) / (c.n - k - t.z_rank - 1));
}

// Narrow and wide responses (the permutations move the rows of Y, or those of the bases
// [Q Z]), with and without covariates, on both routes of the model.
const TestCase kTests[] = {
    {"one response column", 20, 3, 1, 0},
    {"a response wider than the basis", 20, 3, 8, 0},
    {"covariates, a narrow response", 30, 4, 2, 2},
    {"covariates, a wide response", 30, 4, 9, 2},
    {"many columns", 50, 40, 3, 0},
    {"eigenvector route", 15, 20, 2, 0, 5},
    {"eigenvector route, covariates", 16, 20, 3, 3, 5},
};

std::vector<int> identity(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  return order;
}

// The global test of a case's tables on `threads` threads, in the given row orders.
varsift::GlobalTest test_in_orders(const TestTables &t, const TestCase &c, int threads,
                                   std::vector<std::vector<int>> orders) {
  const Rows x(t.x, c.n, c.m), y(t.y, c.n, c.p), z(t.z, c.n, c.r);
  Workers w(threads);
  const varsift::GlobalModel model(x.table(), w.pool, w.poll);
  std::unique_ptr<varsift::GlobalModel> covariates;
  if (c.r > 0) covariates = std::make_unique<varsift::GlobalModel>(z.table(), w.pool, w.poll);
  const int nperm = static_cast<int>(orders.size());
  GivenOrders given(std::move(orders));
  return varsift::global_test(model, y.table(), nperm, w.pool, w.poll, covariates.get(), 0, &given);
}

}  // namespace

// The statistic: R squared, rank, residual degrees of freedom n - k - r - 1 and F are
// those of plain sums; and row orders that leave the rows as they are all reach the
// observed statistic (the permuted statistics go through the same arithmetic as it), so
// every one counts and the p-value is 1, whatever the number of threads.
TEST(global_test, UnchangedOrdersReachTheObservedStatistic) {
  unsigned seed = 300;
  for (const TestCase &c : kTests) {
    const TestTables t = test_tables(c, seed += 5);
    const int k = c.product_rank > 0 ? c.product_rank : c.m;
    const std::vector<int> unchanged = identity(c.n);
    const double F = plain_F(t, c, unchanged);
    for (int threads : kThreadCounts) {
      const std::string label = std::string(c.name) + ", " + std::to_string(threads) + " threads";
      const varsift::GlobalTest result = test_in_orders(t, c, threads, std::vector<std::vector<int>>(25, unchanged));
      EXPECT_EQ(result.rank, k) << label;
      EXPECT_EQ(result.df2, c.n - k - c.r - 1) << label;
      EXPECT_NEAR(result.F, F, 1e-9 * F) << label;
      EXPECT_NEAR(result.R2, (F * k / result.df2) / (1 + F * k / result.df2), 1e-12) << label;
      EXPECT_EQ(result.exceedances, 25) << label;
      EXPECT_EQ(result.pvalue, 1.0) << label;
    }
  }
}

// Random row orders: the count of permuted F at or above the observed one is that of
// the plain partial F of each order, and the p-value (count + 1) / (nperm + 1), on any
// number of threads. (No permuted F lies within 1e-8 of the observed one here, so the
// tolerance for ties decides nothing.)
TEST(global_test, CountsThePlainStatisticsOfGivenOrders) {
  unsigned seed = 500;
  const int nperm = 39;
  for (const TestCase &c : kTests) {
    const TestTables t = test_tables(c, seed += 5);
    const std::vector<std::vector<int>> orders = random_orders(c.n, nperm, seed);
    const double observed = plain_F(t, c, identity(c.n));
    long count = 0;
    for (const std::vector<int> &order : orders) {
      const double F = plain_F(t, c, order);
      ASSERT_GT(std::fabs(F - observed), 1e-8 * observed) << c.name;
      count += F >= observed;
    }
    for (int threads : kThreadCounts) {
      const varsift::GlobalTest result = test_in_orders(t, c, threads, orders);
      EXPECT_EQ(result.exceedances, count) << c.name << ", " << threads << " threads";
      EXPECT_EQ(result.pvalue, (count + 1.0) / (nperm + 1.0)) << c.name << ", " << threads << " threads";
    }
  }
}

// The global test's own shuffles, drawn from R's generator on the calling thread: the
// same draws and the same statistic, count and p-value to the bit on any number of
// threads.
TEST(global_test, FreeShufflesGiveTheSameDoublesOnAnyNumberOfThreads) {
  const TestCase c{"", 60, 6, 5, 2};
  const TestTables t = test_tables(c, 77);
  const Rows x(t.x, c.n, c.m), y(t.y, c.n, c.p), z(t.z, c.n, c.r);
  const int nperm = 299;
  std::string first;
  long first_draws = 0;
  for (int threads : kThreadCounts) {
    rtest::reset();
    rtest::seed_draws(2024);
    Workers w(threads);
    const varsift::GlobalModel model(x.table(), w.pool, w.poll), covariates(z.table(), w.pool, w.poll);
    varsift::GlobalTest result;
    {
      const varsift::host::RandomScope generator;
      result = varsift::global_test(model, y.table(), nperm, w.pool, w.poll, &covariates);
    }
    const std::string bits = fixture::fingerprint(&result.R2, 1) + fixture::fingerprint(&result.F, 1) +
                             fixture::fingerprint(&result.pvalue, 1) + std::to_string(result.exceedances);
    EXPECT_EQ(rtest::host().rng_loads, 1);
    EXPECT_EQ(rtest::host().rng_stores, 1);
    if (threads == 1) {
      first = bits;
      first_draws = rtest::host().draws;
      EXPECT_EQ(first_draws, static_cast<long>(nperm) * (c.n - 1));  // one index per row but the last
    } else {
      EXPECT_EQ(bits, first) << threads << " threads";
      EXPECT_EQ(rtest::host().draws, first_draws) << threads << " threads";
    }
  }
}

// No permutation is drawn when nothing is left to test: no permutations asked for, no
// residual degrees of freedom, or a fit that leaves at most `exact_fit` of the variance.
TEST(global_test, NothingDrawnWhenNothingIsLeftToTest) {
  struct Case { const char *name; Columns x; int p, nperm; bool y_in_x; double exact_fit; };
  const Case cases[] = {
      {"no permutations", Columns(20, 3).centred(), 2, 0, false, 0},
      {"saturated", Columns(6, 5), 1, 99, false, 0},
      {"an exact fit", Columns(20, 3).centred(), 2, 99, true, 1e-10},
  };
  for (const Case &c : cases) {
    const int n = c.x.n;
    const Matrix x = made(c.x, 9);
    const Matrix y = c.y_in_x ? oracle::product(x, oracle::random_matrix(c.x.m, c.p, 10), n, c.x.m, c.p)
                              : oracle::random_matrix(n, c.p, 10);
    const Rows xr(x, n, c.x.m), yr(y, n, c.p);
    rtest::reset();
    Workers w(2);
    const varsift::GlobalModel model(xr.table(), w.pool, w.poll);
    const varsift::GlobalTest result = varsift::global_test(model, yr.table(), c.nperm, w.pool, w.poll, nullptr, c.exact_fit);
    EXPECT_EQ(rtest::host().draws, 0) << c.name;
    EXPECT_EQ(result.exceedances, 0) << c.name;
    EXPECT_EQ(result.pvalue, 1.0) << c.name;
    EXPECT_NEAR(result.R2, plain_R2(x, n, c.x.m, y, c.p), 1e-12) << c.name;
  }
}

namespace {

// Y (n x p) of a given rank, or random.
Matrix response(int n, int p, int rank, unsigned seed) {
  return rank > 0 && rank < std::min(n, p)
             ? oracle::product(oracle::random_matrix(n, rank, seed), oracle::random_matrix(rank, p, seed + 1), n, rank, p)
             : oracle::random_matrix(n, p, seed);
}

}  // namespace

// The narrowed response C (n x rank) has the Gram matrix of Y, CC' = YY' within 1e-12
// of the largest cell of YY', and the rank of Y; it is a pivoted Cholesky factor: its
// rows, taken in pivot order, hold 1, 2, ..., rank cells that are not zero (the rows
// not taken all of them), and the pivots' squares, the largest diagonal left at each
// step, do not grow.
TEST(row_space_coordinates, SameGramMatrixInAsManyColumnsAsTheRank) {
  struct Case { const char *name; int n, p, rank; };
  const Case cases[] = {
      {"wide", 5, 9, 5}, {"wide of rank 3", 6, 20, 3}, {"square", 8, 8, 8},
      {"narrow", 7, 3, 3}, {"one row", 1, 4, 1}, {"zero", 4, 6, 0},
  };
  for (const Case &c : cases) {
    const Matrix y = c.rank == 0 ? Matrix(static_cast<std::size_t>(c.n) * c.p, 0.0) : response(c.n, c.p, c.rank, 31);
    Workers w(2);
    int rank = -1;
    const varsift::Vector<double> coordinates = varsift::row_space_coordinates(y.data(), c.n, c.p, rank, w.pool, w.poll);
    ASSERT_EQ(rank, c.rank) << c.name;
    ASSERT_EQ(coordinates.size(), static_cast<std::size_t>(c.n) * rank) << c.name;
    const Matrix C(coordinates.begin(), coordinates.end());
    const Matrix gram = oracle::outer(y, c.n, c.p), narrowed = oracle::outer(C, c.n, rank);
    double largest = 0;
    for (double v : gram) largest = std::fmax(largest, std::fabs(v));
    for (std::size_t i = 0; i < gram.size(); ++i) EXPECT_NEAR(narrowed[i], gram[i], 1e-12 * largest) << c.name;
    // Row r's cells that are not zero are its first `count` (column a at a n + r).
    std::vector<int> pivot_of(static_cast<std::size_t>(rank), -1);
    int full = 0;
    for (int r = 0; r < c.n; ++r) {
      int count = 0;
      for (int a = 0; a < rank; ++a)
        if (C[static_cast<std::size_t>(a) * c.n + r] != 0.0) count = a + 1;
      for (int a = 0; a < count; ++a) EXPECT_NE(C[static_cast<std::size_t>(a) * c.n + r], 0.0) << c.name;
      if (count == rank && (rank == 0 || pivot_of[static_cast<std::size_t>(rank) - 1] >= 0)) {
        ++full;
      } else if (count > 0) {
        EXPECT_EQ(pivot_of[static_cast<std::size_t>(count) - 1], -1) << c.name;
        pivot_of[static_cast<std::size_t>(count) - 1] = r;
      }
    }
    EXPECT_EQ(full, c.n - rank) << c.name;
    for (int a = 0; a < rank; ++a) {
      ASSERT_GE(pivot_of[static_cast<std::size_t>(a)], 0) << c.name;
      if (a > 0) {
        const double now = C[static_cast<std::size_t>(a) * c.n + pivot_of[static_cast<std::size_t>(a)]];
        const double before = C[static_cast<std::size_t>(a - 1) * c.n + pivot_of[static_cast<std::size_t>(a) - 1]];
        EXPECT_LE(now * now, before * before * (1 + 1e-12)) << c.name;
      }
    }
  }
}

// Read through the response's preparation, the narrowing gives the doubles it gives the
// prepared table, and the same doubles on any number of threads (YY' is shared among
// them in tiles).
TEST(row_space_coordinates, ThroughThePreparationAndOnAnyNumberOfThreads) {
  const int n = 150, p = 170;
  Matrix y = oracle::random_matrix(n, p, 41);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = y[i] * 1e3 + static_cast<double>(i % p);
  for (bool scale : {false, true}) {
    const varsift::Preparation how{true, scale, false, false};
    std::string first;
    for (int threads : {1, 2, 4}) {
      Workers w(threads);
      Matrix prepared(y.size());
      ASSERT_FALSE(varsift::prepare_response(y.data(), n, p, how, prepared.data(), w.pool, w.poll));
      int rank = 0, read_rank = 0;
      const varsift::Vector<double> plain = varsift::row_space_coordinates(prepared.data(), n, p, rank, w.pool, w.poll);
      varsift::PreparedResponse response;
      ASSERT_TRUE(varsift::response_preparation(y.data(), n, p, how, response, w.pool, w.poll));
      const varsift::RowPreparation read{response.scale, response.shift.data(), scale ? response.divisor.data() : nullptr};
      const varsift::Vector<double> through =
          varsift::row_space_coordinates(y.data(), n, p, read_rank, w.pool, w.poll, &read);
      EXPECT_EQ(rank, n - 1);  // centred: the rows span n - 1 directions
      EXPECT_EQ(read_rank, rank);
      EXPECT_EQ(fixture::fingerprint(through.data(), through.size()), fixture::fingerprint(plain.data(), plain.size()))
          << (scale ? "scaled, " : "") << threads << " threads";
      if (threads == 1) first = fixture::fingerprint(plain.data(), plain.size());
      else EXPECT_EQ(fixture::fingerprint(plain.data(), plain.size()), first) << threads << " threads";
    }
  }
}
