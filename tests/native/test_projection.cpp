#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "lapack_double.h"
#include "projection.h"
#include "r_doubles.h"

using fixture::make;
using fixture::Rows;

namespace {
constexpr double kTight = 1e-12;

Rows inverse_of(const Rows &a) {
  auto in = make(a);
  varsift::Table g(static_cast<int>(a.size()), static_cast<int>(a.size()));
  dinvG(in, g);
  return fixture::cells(g);
}
}  // namespace

TEST(dinvG, WorkedExamples) {
  struct Case { const char *name; Rows a, expected; double tolerance; };
  // The rank one case has singular values 2 and 0: only 2 is inverted, and 1/2 times the direction
  // (1, 1)/sqrt(2) taken with itself gives 0.25 in every cell.
  const Case cases[] = {
      {"all zero", {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, 0},
      {"1 x 1", {{4}}, {{0.25}}, kTight},
      {"1 x 1 at the floor", {{1e-11}}, {{0}}, 0},
      {"1 x 1 below the floor", {{3e-12}}, {{0}}, 0},
      {"small second value dropped", {{4, 0}, {0, 1e-12}}, {{0.25, 0}, {0, 0}}, kTight},
      {"rank one", {{1, 1}, {1, 1}}, {{0.25, 0.25}, {0.25, 0.25}}, kTight},
      {"full rank", {{2, 1}, {1, 2}}, {{2.0 / 3, -1.0 / 3}, {-1.0 / 3, 2.0 / 3}}, kTight},
  };
  // The comparison admits equality because the cases with tolerance 0 must match exactly.
  for (const auto &c : cases)
    EXPECT_LE(fixture::max_difference(inverse_of(c.a), c.expected), c.tolerance) << c.name;
}

// Exact zeros where the directions are dropped.
TEST(dinvG, DroppedDirectionsGiveExactZeros) {
  EXPECT_EQ(inverse_of({{0, 0}, {0, 0}}), (Rows{{0, 0}, {0, 0}}));
  EXPECT_EQ(inverse_of({{1e-11}}), (Rows{{0}}));
}

// Just above the absolute floor a value counts and is inverted, contributing ~1e11.
TEST(dinvG, JustAboveTheFloorIsInverted) {
  const auto g = inverse_of({{1.0000001e-11}});
  // Near 1e11 neighbouring doubles are about 1.5e-5 apart, so 1e-3 allows only some tens of
  // rounding steps.
  EXPECT_NEAR(g[0][0], 1 / 1.0000001e-11, 1e-3);
}

TEST(dinvG, SymmetricResultInputUnchangedAndBordersKept) {
  auto x = make(fixture::random_rows(9, 5, 3));
  varsift::Table a(5, 5);
  prodmatAtAB(x, a);
  const auto a_before = fixture::fingerprint(a);
  // One row and one column larger than the result and filled with 9, so a write past the leading 5
  // x 5 block shows.
  varsift::Table g = make(Rows(6, std::vector<double>(6, 9.0)));
  g[0][1] = 7;  // border cells the caller put there
  dinvG(a, g);
  // LAPACK's dgesvd overwrites its input matrix, so dinvG must not hand it the caller's table.
  EXPECT_EQ(fixture::fingerprint(a), a_before);
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(g[i][j], g[j][i]);
    EXPECT_EQ(g[i][6], 9.0);
    EXPECT_EQ(g[6][i], 9.0);
  }
  // Cells [0][0] and [1][0] hold the row and column counts, which must stay 6 although only 5 x 5
  // cells are filled.
  EXPECT_EQ(g[0][0], 6.0);
  EXPECT_EQ(g[1][0], 6.0);
  EXPECT_EQ(g[0][1], 7.0);
  // And it is the inverse: A G A = A.
  varsift::Table ag(5, 5), aga(5, 5);
  // The products take their sizes from the tables, so the 5 x 5 block is copied out of the 6 x 6
  // one first.
  varsift::Table g5(5, 5);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 5; ++j) g5[i][j] = g[i][j];
  prodmatABC(a, g5, ag);
  prodmatABC(ag, a, aga);
  EXPECT_LT(fixture::max_difference(fixture::cells(aga), fixture::cells(a)), 1e-9);
}

// A failed decomposition is reported on R's error stream, G is left alone, and the
// call ends in an R error; the sanitizer build checks that nothing leaked.
TEST(dinvG, FailedDecompositionRaisesAnRErrorAndLeavesG) {
  rtest::fail_decomposition(1, 3);
  auto a = make({{2, 1}, {1, 2}});
  auto g = make({{5, 5}, {5, 5}});
  try {
    dinvG(a, g);
    FAIL() << "no error raised";
  } catch (const rtest::RError &e) {
    EXPECT_STREQ(e.what(), "dinvG: the singular value decomposition failed (LAPACK dgesvd INFO = 3)");
  }
  EXPECT_EQ(rtest::host().error_stream, "error in dinvG: 3\n");
  EXPECT_EQ(fixture::cells(g), (Rows{{5, 5}, {5, 5}}));
}

TEST(projX, WorkedExamples) {
  struct Case { const char *name; Rows x, expected; };
  // For identical columns X'X is 14 in every cell, with singular value 28, so its inverse is 1/56
  // everywhere; times X' that gives r/56 + r/56 = r/28 in row r's place.
  const Case cases[] = {
      {"one column", {{1}, {2}, {3}}, {{1.0 / 14, 2.0 / 14, 3.0 / 14}}},
      {"zero column beside another", {{1, 0}, {2, 0}, {3, 0}}, {{1.0 / 14, 2.0 / 14, 3.0 / 14}, {0, 0, 0}}},
      {"above the floor", {{1e-5}, {0}, {0}}, {{1e5, 0, 0}}},
      {"identical columns share", {{1, 1}, {2, 2}, {3, 3}}, {{1.0 / 28, 2.0 / 28, 3.0 / 28}, {1.0 / 28, 2.0 / 28, 3.0 / 28}}},
      {"identity cross-product", {{1, 0}, {0, 1}, {0, 0}}, {{1, 0, 0}, {0, 1, 0}}},
      {"more columns than rows", {{1, 2}}, {{0.2}, {0.4}}},
  };
  for (const auto &c : cases) {
    auto x = make(c.x);
    const int n = static_cast<int>(c.x.size()), k = static_cast<int>(c.x[0].size());
    varsift::Table p(k, n);
    const auto x_before = fixture::fingerprint(x);
    projX(x, p);
    // The tolerance grows with the first expected cell: about 1e-4 where that is 1e5.
    EXPECT_LT(fixture::max_difference(fixture::cells(p), c.expected), 1e-9 * (1 + std::fabs(c.expected[0][0])))
        << c.name;
    EXPECT_EQ(fixture::fingerprint(x), x_before) << c.name;
  }
}

TEST(projX, ColumnsBelowTheFloorExplainNothing) {
  // The floor acts on X'X, not on X: three cells of 1e-6 give 3e-12, below 1e-11, while a single
  // 1e-5 gives 1e-10 and is kept.
  for (const Rows &x : {Rows{{0}, {0}, {0}}, Rows{{1e-6}, {1e-6}, {1e-6}}}) {
    auto t = make(x);
    varsift::Table p(1, 3);
    projX(t, p);
    EXPECT_EQ(fixture::cells(p), (Rows{{0, 0, 0}}));
  }
}

// Least squares: X P is the projection onto X's columns, so X P y leaves residuals
// orthogonal to every column.
TEST(projX, FittedValuesLeaveOrthogonalResiduals) {
  auto x = make(fixture::random_rows(12, 4, 11));
  auto y = make(fixture::random_rows(12, 2, 12));
  varsift::Table p(4, 12), coef(4, 2), fit(12, 2);
  projX(x, p);
  prodmatABC(p, y, coef);
  prodmatABC(x, coef, fit);
  for (int col = 1; col <= 4; ++col)
    for (int resp = 1; resp <= 2; ++resp) {
      double dot = 0;
      for (int r = 1; r <= 12; ++r) dot += x[r][col] * (y[r][resp] - fit[r][resp]);
      EXPECT_NEAR(dot, 0.0, 1e-12);
    }
}

TEST(projX, FailedDecompositionReachesTheCaller) {
  rtest::fail_decomposition(1, -4);
  auto x = make({{1}, {2}});
  varsift::Table p(1, 2);
  EXPECT_THROW(projX(x, p), rtest::RError);
  // The message names dinvG because projX lets the error of its inner call pass through.
  EXPECT_EQ(rtest::host().error_stream, "error in dinvG: -4\n");
}

namespace {
// A table's cells row after row, as cross_product_rank() reads them.
std::vector<double> flat(const Rows &a) {
  std::vector<double> out;
  for (const auto &row : a) out.insert(out.end(), row.begin(), row.end());
  return out;
}
int rank_of(const Rows &a) { return varsift::cross_product_rank(flat(a).data(), static_cast<int>(a.size())); }
}  // namespace

// The singular values of a diagonal table are its cells: the count above the absolute
// floor, at which a value is dropped, whatever the largest is.
TEST(cross_product_rank, WorkedExamples) {
  const double nan = std::nan("");
  struct Case { const char *name; Rows a; int rank; };
  const Case cases[] = {
      {"all zero", {{0, 0}, {0, 0}}, 0},
      {"1 x 1", {{4}}, 1},
      {"1 x 1 at the floor", {{1e-11}}, 0},
      {"1 x 1 just above the floor", {{1.0000001e-11}}, 1},
      {"small second value", {{4, 0}, {0, 1e-12}}, 1},
      {"small beside a large one", {{1e12, 0}, {0, 2e-11}}, 2},
      {"rank one", {{1, 1}, {1, 1}}, 1},
      {"full rank", {{2, 1}, {1, 2}}, 2},
      {"a cell not a number", {{2, nan}, {nan, 2}}, 0},
      {"an infinite cell", {{HUGE_VAL, 0}, {0, 1}}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(rank_of(c.a), c.rank) << c.name;
}

// On cross-products of three columns, the third the sum of the first two plus noise of
// several sizes, the rank is the number of directions dinvG keeps: the trace of A G,
// the projection onto them.
TEST(cross_product_rank, CountsTheDirectionsTheInverseKeeps) {
  const Rows base = fixture::random_rows(30, 3, 21);
  std::vector<int> ranks;
  for (double noise : {1e-2, 1e-5, 3e-6, 1e-6, 3e-7, 1e-8, 0.0}) {
    Rows x = base;
    for (auto &row : x) row[2] = row[0] + row[1] + noise * row[2];
    auto t = make(x);
    varsift::Table a(3, 3), g(3, 3), ag(3, 3);
    prodmatAtAB(t, a);
    dinvG(a, g);
    prodmatABC(a, g, ag);
    const double kept = ag[1][1] + ag[2][2] + ag[3][3];
    ranks.push_back(rank_of(fixture::cells(a)));
    EXPECT_EQ(ranks.back(), static_cast<int>(std::lround(kept))) << noise;
  }
  // The noise crosses the floor between 3e-6 and 1e-6.
  EXPECT_EQ(ranks, (std::vector<int>{3, 3, 3, 2, 2, 2, 2}));
}

TEST(cross_product_rank, FailedDecompositionIsAnError) {
  rtest::fail_decomposition(1, 2);
  EXPECT_THROW(rank_of({{2, 1}, {1, 2}}), varsift::Failure);
  rtest::fail_decomposition(0, 0);
}
