/*
 * Checks the whole-table standardisation and the R2, adjusted R2 and F formulas against small
 * hand-worked tables. Inputs become 1-based tables through make, are changed in place by the call,
 * and are read back with cells for comparison. Tests compare exactly where rounding or untouched
 * cells matter, and within kTight elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.h"
#include "tables.h"

using fixture::make;
using fixture::Rows;

namespace {
constexpr double kTight = 1e-12;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(tabstandar, WholeTableMeanAndPopulationSd) {
  struct Case { Rows in, expected; };
  // For 1, 2, 3 the variance is 2/3, so a deviation of 1 becomes sqrt(1.5). For 1 to 4 the mean is
  // 2.5 and the variance 5/4, giving deviations of 1.5 and 0.5 over sqrt(1.25).
  const double a = std::sqrt(1.5), b = 1.5 / std::sqrt(1.25), c = 0.5 / std::sqrt(1.25);
  const Case cases[] = {
      {{{1}, {2}, {3}}, {{-a}, {0}, {a}}},         // mean 2, variance 2/3
      {{{1, 2}, {3, 4}}, {{-b, -c}, {c, b}}},       // one mean and sd for both columns
      {{{5, 5}, {5, 5}, {5, 5}}, {{0, 0}, {0, 0}, {0, 0}}},  // variance 0: only centred
  };
  for (const auto &k : cases) {
    auto t = make(k.in);
    tabstandar(t);
    EXPECT_LT(fixture::max_difference(fixture::cells(t), k.expected), kTight);
  }
}

TEST(tabstandar, HeaderAndBorderCellsUntouched) {
  auto t = make({{1, 2}, {3, 4}, {5, 7}});
  tabstandar(t);
  EXPECT_EQ(t[0][0], 3.0);
  EXPECT_EQ(t[1][0], 2.0);
  EXPECT_EQ(t[0][1], 0.0);
  EXPECT_EQ(t[2][0], 0.0);
}

TEST(tabstandar, NoColumnsAndNaN) {
  auto empty = make({{}, {}}, 0);
  const auto before = fixture::fingerprint(empty);
  tabstandar(empty);
  EXPECT_EQ(fixture::fingerprint(empty), before);

  // The mean is shared by both columns, so a single NaN spreads to every cell.
  auto with_nan = make({{1, kNaN}, {3, 4}});
  tabstandar(with_nan);
  for (const auto &row : fixture::cells(with_nan))
    for (double cell : row) EXPECT_TRUE(std::isnan(cell));
}

// Each squared deviation is divided by N before it is added, in column order: the
// result is the double of that sum, which differs in the last bits from dividing
// the total once.
TEST(tabstandar, VarianceDividesEachTermBeforeAdding) {
  auto t = make({{0.1, 0.7}, {0.2, 0.9}, {0.4, 0.3}});
  const Rows in = fixture::cells(t);
  double sum = 0;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) sum += in[i][j];
  const double mean = sum / 6;
  double variance = 0;
  // Columns stay the outer loop, since another order of additions could round differently and
  // break the exact comparison below.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) variance += (in[i][j] - mean) * (in[i][j] - mean) / 6;
  tabstandar(t);
  EXPECT_EQ(t[3][2], (0.3 - mean) / std::sqrt(variance));
}

TEST(calcR2, WorkedExamples) {
  struct Case { Rows a, b; double expected; };
  const Case cases[] = {
      {{{1}, {2}, {3}}, {{1}, {3}, {2}}, 0.25},
      {{{1, 2}, {3, 4}}, {{2, 1}, {4, 3}}, 0.36},
      {{{3, -1}, {2, 8}, {0.5, 4}}, {{3, -1}, {2, 8}, {0.5, 4}}, 1.0},
  };
  for (const auto &k : cases) {
    auto a = make(k.a), b = make(k.b);
    EXPECT_NEAR(calcR2(a, b), k.expected, kTight);
    // Both tables are left standardised.
    auto sa = make(k.a);
    // calcR2 overwrites its arguments, so a caller that still needs the raw values must pass
    // copies.
    tabstandar(sa);
    EXPECT_EQ(fixture::cells(a), fixture::cells(sa));
  }
}

TEST(calcR2, NoColumnsGiveNaNAndStillStandardiseB) {
  auto a = make({{}, {}, {}}, 0), b = make({{1}, {2}, {3}});
  EXPECT_TRUE(std::isnan(calcR2(a, b)));
  EXPECT_NEAR(b[3][1], std::sqrt(1.5), kTight);
}

TEST(calcR2adj, WorkedExamplesAndZeroDenominator) {
  // 1 - (1 - 0.5) * 9 / (10 - 2 - 1). With n = 3 the divisor is 0, giving 1 - 1/0, or 0/0 when R2
  // is 1.
  EXPECT_DOUBLE_EQ(calcR2adj(0.5, 10, 2), 1 - 4.5 / 7);
  EXPECT_EQ(calcR2adj(0.5, 3, 2), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(calcR2adj(1.0, 3, 2)));
}

TEST(calcF, WorkedExamples) {
  EXPECT_NEAR(calcF(0.2, 0.5, 1, 10, 2), 4.2, kTight);
  // (0.3 / 2) / (0.5 / 6): the residual degrees of freedom are 10 - 2 - 2, so df1 counts in both
  // divisors.
  EXPECT_NEAR(calcF(0.2, 0.5, 2, 10, 2), 1.8, kTight);
  EXPECT_EQ(calcF(0.2, 0.5, 1, 3, 2), 0.0);  // (0.3) / (0.5 / 0) = 0.3 / inf
  EXPECT_EQ(calcF(0.2, 1.0, 1, 10, 2), std::numeric_limits<double>::infinity());
}
