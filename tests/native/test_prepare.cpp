// The preparation of the package's tables against hand-worked tables and plain loops:
// the power-of-two rescaling, which columns of X count as constant, the centring and
// scaling of X and of Y, the reading of Y through its preparation, the copy of columns
// into rows, the cells that are not finite, and the same doubles on any number of
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "oracles.h"
#include "prepare.h"
#include "threads.h"

namespace {

using fixture::Workers;
using oracle::Matrix;
using varsift::Preparation;

constexpr double kEps = std::numeric_limits<double>::epsilon();
const int kThreadCounts[] = {1, 2, 3, 8};

// Every way of preparing a table: centred or not, scaled or not (the same for X and Y).
const Preparation kEveryWay[] = {{false, false, false, false}, {true, false, true, false},
                                 {false, true, false, true},   {true, true, true, true}};

std::string way_of(const Preparation &how) {
  return std::string(how.centerX ? "centred" : "not centred") + (how.scaleX ? ", scaled" : ", not scaled");
}

// Column j of x (n rows) prepared by the definition, in long double: less its mean when
// centred, divided by its standard deviation (n - 1 divisor) when scaled. A power of two
// changes neither, so the rescaling has no part in it.
std::vector<double> standardised(const Matrix &x, int n, int j, bool centre, bool scale) {
  long double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[static_cast<std::size_t>(j) * n + i];
  const long double mean = sum / n;
  long double squares = 0;
  for (int i = 0; i < n; ++i) {
    const long double d = x[static_cast<std::size_t>(j) * n + i] - mean;
    squares += d * d;
  }
  const long double sd = std::sqrt(squares / (n - 1));
  std::vector<double> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    long double v = x[static_cast<std::size_t>(j) * n + i];
    if (centre) v -= mean;
    if (scale) v /= sd;
    out[static_cast<std::size_t>(i)] = static_cast<double>(v);
  }
  return out;
}

// The largest difference between column c of out (n x width, column after column) and
// expected[c].
double worst_difference(const std::vector<double> &out, int n, int width, const std::vector<std::vector<double>> &expected) {
  double worst = 0;
  for (int c = 0; c < width; ++c)
    for (int i = 0; i < n; ++i)
      worst = std::fmax(worst, std::fabs(out[static_cast<std::size_t>(c) * n + i] - expected[c][i]));
  return worst;
}

double R_NA() {
  const std::uint64_t bits = 0x7FF00000000007A2ULL;  // R's NA_real_: a NaN whose low word is 1954
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// Hand-worked cases, powers of two and the doubles just below them among them, then a
// thousand magnitudes over the whole range: always a power of two at or below the largest
// magnitude, and above half of it.
TEST(binary_magnitude, PowerOfTwoAtOrBelowTheLargestMagnitude) {
  struct Case { std::vector<double> cells; double expected; };
  const Case cases[] = {
      {{}, 1},
      {{0, -0.0}, 1},
      {{3}, 2},
      {{-5, 4}, 4},
      {{4}, 4},
      {{0.75}, 0.5},
      {{-0.25, 0.1}, 0.25},
      {{std::nextafter(4.0, 0.0)}, 2},
      {{-std::nextafter(0.25, 0.0)}, 0.125},
      {{std::nextafter(0x1p40, 0.0), 1}, 0x1p39},
      {{1e300}, 0x1p996},
      {{-1e-300}, 0x1p-997},
      {{3 * 0x1p-1074}, 0x1p-1073},  // subnormal
  };
  for (const Case &c : cases)
    EXPECT_EQ(varsift::binary_magnitude(c.cells.data(), c.cells.size()), c.expected) << c.cells.size() << " cells";

  std::mt19937 generator(11);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(-1000, 1000);
  for (int k = 0; k < 1000; ++k) {
    const double top = std::ldexp(k % 2 ? mantissa(generator) : std::nextafter(2.0, 0.0), exponent(generator));
    const double cells[] = {top / 3, -top, top / 2};
    const double magnitude = varsift::binary_magnitude(cells, 3);
    int power = 0;
    EXPECT_EQ(std::frexp(magnitude, &power), 0.5) << top;  // a power of two
    EXPECT_LE(magnitude, top) << top;
    EXPECT_GT(2 * magnitude, top) << top;
  }
}

// A column is constant when its standard deviation, once divided by its power of two, is
// at most 64 eps times its largest magnitude: 2^20 + 30 k 2^-32 (k = 0..5) rescales to
// 1 + 30 k eps, whose standard deviation is 30 sqrt(3.5) eps = 56 eps (constant), and
// 40 k gives 75 eps (not). The rescaling makes the rule the same at every magnitude.
TEST(explanatory_columns, ConstantAtRoundingLevelOfEachColumn) {
  const int n = 6;
  struct Column { const char *name; std::vector<double> cells; bool constant; };
  std::vector<double> near_30(n), near_40(n), tiny(n), huge(n), plain = {0.3, -1.2, 0.8, 2.5, 0.1, -0.7};
  for (int k = 0; k < n; ++k) {
    near_30[k] = 0x1p20 + 30 * k * 0x1p-32;
    near_40[k] = 0x1p20 + 40 * k * 0x1p-32;
    tiny[k] = 1e-300 * (k + 1);
    huge[k] = k % 2 ? -1e300 : 1e300;
  }
  const Column columns[] = {
      {"all 5", std::vector<double>(n, 5.0), true},
      {"zeros", std::vector<double>(n, 0.0), true},
      {"spread of 56 eps", near_30, true},
      {"spread of 75 eps", near_40, false},
      {"all 1e300", std::vector<double>(n, 1e300), true},
      {"plus and minus 1e300", huge, false},
      {"multiples of 1e-300", tiny, false},
      {"plain", plain, false},
  };
  const int m = static_cast<int>(sizeof columns / sizeof columns[0]);
  Matrix x;
  std::vector<int> kept;
  for (int j = 0; j < m; ++j) {
    x.insert(x.end(), columns[j].cells.begin(), columns[j].cells.end());
    if (!columns[j].constant) kept.push_back(j + 1);
  }
  for (int threads : kThreadCounts) {
    Workers w(threads);
    const varsift::ExplanatoryColumns found = varsift::explanatory_columns(x.data(), n, m, w.pool, w.poll);
    ASSERT_EQ(found.constant.size(), static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) EXPECT_EQ(found.constant[j] != 0, columns[j].constant) << columns[j].name;
    EXPECT_EQ(std::vector<int>(found.kept.begin(), found.kept.end()), kept) << threads << " threads";
  }
}

// The kept columns come out column after column, centred and scaled as asked. Exact
// where the arithmetic is (the means of these columns are doubles, and without scaling
// nothing is rescaled); scaled, within 1e-14 of the long double definition, columns of
// 1e300, whose squares overflow unless rescaled, included.
TEST(prepare_explanatory, KeptColumnsCentredAndScaled) {
  const int n = 4;
  const Matrix x = {1, 2, 3, 6,                 // mean 3
                    7, 7, 7, 7,                 // constant: left out
                    -8, 0, 8, 16,               // mean 4
                    0.5, 0.25, 0.5, 0.75,       // mean 1/2
                    1e300, 2e300, 3e300, 4e300};
  const int m = 5, kept = 4;
  const std::vector<int> columns = {0, 2, 3, 4};
  Workers w(1);
  const varsift::ExplanatoryColumns found = varsift::explanatory_columns(x.data(), n, m, w.pool, w.poll);
  ASSERT_EQ(std::vector<int>(found.kept.begin(), found.kept.end()), (std::vector<int>{1, 3, 4, 5}));
  for (const Preparation &how : kEveryWay) {
    std::vector<double> out(static_cast<std::size_t>(n) * kept, -1.0);
    varsift::Vector<char> unusable;
    varsift::prepare_explanatory(x.data(), n, found, how, out.data(), unusable, w.pool, w.poll);
    std::vector<std::vector<double>> expected;
    for (int j : columns) expected.push_back(standardised(x, n, j, how.centerX, how.scaleX));
    if (!how.scaleX) {
      // The first three columns exactly; the column of 1e300 within rounding of its mean.
      const std::vector<double> exact = how.centerX ? std::vector<double>{-2, -1, 0, 3, -12, -4, 4, 12, 0, -0.25, 0, 0.25}
                                                    : std::vector<double>{1, 2, 3, 6, -8, 0, 8, 16, 0.5, 0.25, 0.5, 0.75};
      EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 3 * n), exact) << way_of(how);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(out[3 * n + i], expected[3][i], 4 * kEps * 4e300) << way_of(how);
      // The column of 1e300 has squares beyond the doubles: no decomposition can use it.
      EXPECT_EQ(std::vector<char>(unusable.begin(), unusable.end()), (std::vector<char>{0, 0, 0, 1})) << way_of(how);
    } else {
      EXPECT_LT(worst_difference(out, n, kept, expected), 1e-14) << way_of(how);
      EXPECT_EQ(std::vector<char>(unusable.begin(), unusable.end()), std::vector<char>(kept, 0)) << way_of(how);
    }
  }
}

// Without scaling, a kept column is unusable when its sum of squares (once centred, if
// asked) is at most the floor 1e-11 or beyond the doubles; a column of +-1e-7 varies, so
// it is kept, but six squares of 1e-14 are under the floor.
TEST(prepare_explanatory, UnusableColumnsWithoutScaling) {
  const int n = 6;
  struct Column { const char *name; std::vector<double> cells; bool unusable; };
  const Column cases[] = {
      {"+-1e-7", {1e-7, -1e-7, 1e-7, -1e-7, 1e-7, -1e-7}, true},
      {"+-2e-6", {2e-6, -2e-6, 2e-6, -2e-6, 2e-6, -2e-6}, false},  // 2.4e-11
      {"+-1e200", {1e200, -1e200, 1e200, -1e200, 1e200, -1e200}, true},
      {"1 to 6", {1, 2, 3, 4, 5, 6}, false},
  };
  Matrix x;
  for (const Column &c : cases) x.insert(x.end(), c.cells.begin(), c.cells.end());
  const int m = static_cast<int>(sizeof cases / sizeof cases[0]);
  Workers w(2);
  const varsift::ExplanatoryColumns found = varsift::explanatory_columns(x.data(), n, m, w.pool, w.poll);
  ASSERT_EQ(found.kept.size(), static_cast<std::size_t>(m));
  for (const Preparation &how : kEveryWay) {
    std::vector<double> out(static_cast<std::size_t>(n) * m);
    varsift::Vector<char> unusable;
    varsift::prepare_explanatory(x.data(), n, found, how, out.data(), unusable, w.pool, w.poll);
    for (int j = 0; j < m; ++j)
      EXPECT_EQ(unusable[j] != 0, cases[j].unusable && !how.scaleX) << cases[j].name << ", " << way_of(how);
  }
}

// Y is rescaled as a whole by the power of two at or below its largest magnitude (8
// here), then each column centred and scaled as asked; a constant column is not scaled.
// The answer says whether the whole table is constant: a table of one value always, a
// table of constant columns once they are centred.
TEST(prepare_response, WholeTableRescaledThenEachColumnPrepared) {
  const int n = 4, p = 2;
  struct Case { const char *name; Matrix y; Preparation how; Matrix expected; bool constant; };
  const Case cases[] = {
      {"as it is", {1, 2, 3, 6, 8, 8, 8, 8}, {false, false, false, false},
       {0.125, 0.25, 0.375, 0.75, 1, 1, 1, 1}, false},
      {"centred", {1, 2, 3, 6, 8, 8, 8, 8}, {true, false, false, false},
       {-0.25, -0.125, 0, 0.375, 0, 0, 0, 0}, false},
      {"all 5", {5, 5, 5, 5, 5, 5, 5, 5}, {false, false, false, false}, {1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25, 1.25}, true},
      {"all 5, centred and scaled", {5, 5, 5, 5, 5, 5, 5, 5}, {true, true, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"3s and 7s", {3, 3, 3, 3, -7, -7, -7, -7}, {false, false, false, false},
       {0.75, 0.75, 0.75, 0.75, -1.75, -1.75, -1.75, -1.75}, false},
      {"3s and 7s, centred", {3, 3, 3, 3, -7, -7, -7, -7}, {true, false, false, false}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case &c : cases)
    for (int threads : {1, 3}) {
      Workers w(threads);
      Matrix out(static_cast<std::size_t>(n) * p, -1.0);
      EXPECT_EQ(varsift::prepare_response(c.y.data(), n, p, c.how, out.data(), w.pool, w.poll), c.constant) << c.name;
      EXPECT_EQ(out, c.expected) << c.name;
    }

  // Scaled: each column that varies within 1e-14 of its standardised cells, with or
  // without its mean; the constant one stays as rescaled.
  const Matrix y = {1, 2, 3, 6, 8, 8, 8, 8};
  for (bool centre : {false, true}) {
    Workers w(1);
    Matrix out(static_cast<std::size_t>(n) * p);
    EXPECT_FALSE(varsift::prepare_response(y.data(), n, p, {centre, true, false, false}, out.data(), w.pool, w.poll));
    const std::vector<double> first = standardised(y, n, 0, centre, true);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], first[i], 1e-14) << (centre ? "centred" : "not centred");
    EXPECT_EQ(Matrix(out.begin() + n, out.end()), centre ? Matrix(n, 0.0) : Matrix(n, 1.0));
  }
}

// Read through response_preparation()'s scale, shifts and divisors, each cell is the
// double prepare_response() writes, for every way of preparing it and any threads; the
// answer is false for a table that may be constant (prepare_response() settles it) and
// one whose rescaling is no multiplication (its power of two has no double inverse).
TEST(response_preparation, ReadingGivesThePreparedCells) {
  const int n = 300, p = 7;
  Matrix y = oracle::random_matrix(n, p, 5);
  for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(3) * n + i] = 2.5;  // a constant column
  for (double &cell : y) cell *= 1e5;
  for (const Preparation &way : kEveryWay) {
    const Preparation how{way.centerX, way.scaleX, false, false};
    Workers one(1);
    Matrix prepared(y.size());
    ASSERT_FALSE(varsift::prepare_response(y.data(), n, p, how, prepared.data(), one.pool, one.poll));
    for (int threads : kThreadCounts) {
      Workers w(threads);
      varsift::PreparedResponse read;
      ASSERT_TRUE(varsift::response_preparation(y.data(), n, p, how, read, w.pool, w.poll)) << way_of(way);
      Matrix cells(y.size());
      for (int c = 0; c < p; ++c)
        for (int i = 0; i < n; ++i) {
          const std::size_t k = static_cast<std::size_t>(c) * n + i;
          cells[k] = (y[k] * read.scale - read.shift[c]) / read.divisor[c];
        }
      EXPECT_EQ(fixture::fingerprint(cells.data(), cells.size()), fixture::fingerprint(prepared.data(), prepared.size()))
          << way_of(way) << ", " << threads << " threads";
    }
  }
  struct Case { const char *name; Matrix y; };
  const Case undecided[] = {
      {"all 5", Matrix(8, 5.0)},
      {"3s and 7s, centred", {3, 3, 3, 3, 7, 7, 7, 7}},
      {"subnormal cells", {0x1p-1070, 0x2p-1070, 0x3p-1070, 0x1p-1070, 0, 0, 0x1p-1070, 0x2p-1070}},
  };
  for (const Case &c : undecided) {
    Workers w(2);
    varsift::PreparedResponse read;
    EXPECT_FALSE(varsift::response_preparation(c.y.data(), 4, 2, {true, false, false, false}, read, w.pool, w.poll))
        << c.name;
  }
}

// Large tables, cut into several items: the same constant columns, prepared X and
// prepared Y, to the bit, whatever the number of threads.
TEST(prepare_explanatory, SameDoublesOnAnyNumberOfThreads) {
  const int n = 3000, m = 40, p = 50;
  Matrix x = oracle::random_matrix(n, m, 21), y = oracle::random_matrix(n, p, 22);
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(7) * n + i] = 3.0;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(j) * n + i] = x[static_cast<std::size_t>(j) * n + i] * (j + 1) * 1000 + j;
  for (const Preparation &how : kEveryWay) {
    std::string first_x, first_y, first_constant;
    for (int threads : kThreadCounts) {
      Workers w(threads);
      const varsift::ExplanatoryColumns found = varsift::explanatory_columns(x.data(), n, m, w.pool, w.poll);
      ASSERT_EQ(found.kept.size(), static_cast<std::size_t>(m - 1));
      std::vector<double> prepared(static_cast<std::size_t>(n) * (m - 1));
      varsift::Vector<char> unusable;
      varsift::prepare_explanatory(x.data(), n, found, how, prepared.data(), unusable, w.pool, w.poll);
      Matrix out(y.size());
      varsift::prepare_response(y.data(), n, p, how, out.data(), w.pool, w.poll);
      const std::string xs = fixture::fingerprint(prepared.data(), prepared.size()), ys = fixture::fingerprint(out.data(), out.size());
      const std::string constant(found.constant.begin(), found.constant.end());
      if (threads == 1) {
        first_x = xs;
        first_y = ys;
        first_constant = constant;
        continue;
      }
      EXPECT_EQ(xs, first_x) << way_of(how) << ", " << threads << " threads";
      EXPECT_EQ(ys, first_y) << way_of(how) << ", " << threads << " threads";
      EXPECT_EQ(constant, first_constant) << threads << " threads";
    }
  }
}

// Columns of R's layout copied into rows, chosen ones or the first few, around the
// blocks of 64 rows and on any number of threads: every cell the double of the plain
// transposition, the cells beyond the rows untouched.
TEST(copy_rows, ColumnsIntoRowsAsTheyAre) {
  struct Case { int n, m; std::vector<int> chosen; int count; };
  const Case cases[] = {
      {1, 3, {}, 3}, {63, 4, {3, 0}, 2}, {64, 5, {}, 2}, {65, 6, {5, 5, 1}, 3}, {1000, 7, {6, 2, 4, 0}, 4},
      {20000, 5, {4, 0, 2}, 3},  // several items of blocks
      {10, 2, {}, 0},
  };
  for (const Case &c : cases) {
    Matrix x = oracle::random_matrix(c.n, c.m, 60 + c.n);
    x[0] = -0.0;
    std::vector<double> expected(static_cast<std::size_t>(c.n) * c.count + 1, 7.0);
    for (int r = 0; r < c.n; ++r)
      for (int k = 0; k < c.count; ++k)
        expected[static_cast<std::size_t>(r) * c.count + k] =
            x[static_cast<std::size_t>(c.chosen.empty() ? k : c.chosen[static_cast<std::size_t>(k)]) * c.n + r];
    const int *chosen = c.chosen.empty() ? nullptr : c.chosen.data();
    const std::string label = std::to_string(c.n) + " rows, " + std::to_string(c.count) + " columns";
    std::vector<double> alone(expected.size(), 7.0);
    varsift::copy_rows(x.data(), c.n, chosen, c.count, alone.data());
    EXPECT_EQ(fixture::fingerprint(alone.data(), alone.size()), fixture::fingerprint(expected.data(), expected.size()))
        << label << ", no pool";
    for (int threads : kThreadCounts) {
      Workers w(threads);
      std::vector<double> rows(expected.size(), 7.0);
      varsift::copy_rows(x.data(), c.n, chosen, c.count, rows.data(), &w.pool, &w.poll);
      EXPECT_EQ(fixture::fingerprint(rows.data(), rows.size()), fixture::fingerprint(expected.data(), expected.size()))
          << label << ", " << threads << " threads";
    }
  }
}

// The count of NA, NaN and infinite cells and the first of them, found in blocks of 4096
// cells: on both sides of a block's edge, at the very end, and none at all.
TEST(non_finite_cells, CountAndFirstAcrossBlocks) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const char *name; std::vector<std::pair<std::size_t, double>> cells; double count, first; };
  const Case cases[] = {
      {"none", {}, 0, -1},
      {"NaN first", {{0, nan}}, 1, 0},
      {"both sides of a block's edge", {{4096, -inf}, {4095, inf}}, 2, 4095},
      {"R's NA at the end", {{9999, R_NA()}}, 1, 9999},
      {"three, out of order", {{8000, inf}, {5, nan}, {3, -nan}}, 3, 3},
      {"largest finite", {{17, std::numeric_limits<double>::max()}, {18, -std::numeric_limits<double>::max()}}, 0, -1},
  };
  for (const Case &c : cases) {
    std::vector<double> cells(10000);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = std::ldexp(1.0 + i % 7, static_cast<int>(i % 600) - 300);
    for (const auto &at : c.cells) cells[at.first] = at.second;
    const varsift::NonFinite found = varsift::non_finite_cells(cells.data(), cells.size());
    EXPECT_EQ(found.count, c.count) << c.name;
    EXPECT_EQ(found.first, c.first) << c.name;
  }
  const varsift::NonFinite empty = varsift::non_finite_cells(nullptr, 0);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.first, -1);
}
