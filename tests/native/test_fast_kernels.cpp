// The kernels work on several cells at once (vector lanes, blocks of rows and columns,
// sums of different tables side by side). Each must still give, bit for bit, the
// doubles of the plain loops that define it; these tests hold plain scalar copies of
// those loops and compare on tables of awkward shapes, through the wide (AVX2) path
// where the processor has it and through the portable path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "fixtures.h"
#include "products.h"
#include "tables.h"

using varsift::ConstTab;
using varsift::Table;

namespace {

// Shapes around the block widths of the kernels (4 rows, 4 and 8 columns).
const int kShapes[] = {1, 2, 3, 7, 64, 129};

// ------------------------------------------------ plain definitions

void plain_multiply(ConstTab a, ConstTab b, tab c) {
  const int rows = varsift::rows_of(a), inner = varsift::cols_of(a), cols = varsift::cols_of(b);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= inner; ++k) sum += a[i][k] * b[k][j];
      c[i][j] = sum;
    }
}

void plain_cross_product(ConstTab a, tab b) {
  const int rows = varsift::rows_of(a), cols = varsift::cols_of(a);
  for (int i = 1; i <= cols; ++i)
    for (int j = i; j <= cols; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= rows; ++k) sum += a[k][i] * a[k][j];
      b[i][j] = sum;
      b[j][i] = sum;
    }
}

void plain_outer_product(ConstTab a, tab b) {
  const int rows = varsift::rows_of(a), cols = varsift::cols_of(a);
  for (int i = 1; i <= rows; ++i)
    for (int j = i; j <= rows; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= cols; ++k) sum += a[i][k] * a[j][k];
      b[i][j] = sum;
      b[j][i] = sum;
    }
}

void plain_standardise(tab t) {
  const int rows = varsift::rows_of(t), cols = varsift::cols_of(t);
  if (cols <= 0) return;
  const int cells = rows * cols;
  double sum = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) sum += t[i][j];
  const double mean = sum / cells;
  double variance = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) {
      const double deviation = t[i][j] - mean;
      variance += deviation * deviation / cells;
    }
  const double sd = variance <= 0.0 ? 1.0 : std::sqrt(variance);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) t[i][j] = (t[i][j] - mean) / sd;
}

double plain_table_R2(tab a, tab b) {
  const int rows = varsift::rows_of(a), cols = varsift::cols_of(a);
  plain_standardise(a);
  plain_standardise(b);
  double sum = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) sum += a[i][j] * b[i][j];
  const double mean_product = sum / (rows * cols);
  return mean_product * mean_product;
}

// ------------------------------------------------ comparison

// Equal bits, or both NaN (a NaN's payload may depend on which operand came first).
bool same_double(double x, double y) {
  return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
}

// Every cell, header row and column included; empty when equal, else the first difference.
std::string first_difference(ConstTab got, ConstTab want) {
  const int rows = varsift::rows_of(want), cols = varsift::cols_of(want);
  for (int i = 0; i <= rows; ++i)
    for (int j = 0; j <= cols; ++j)
      if (!same_double(got[i][j], want[i][j]))
        return "cell [" + std::to_string(i) + "][" + std::to_string(j) + "]: " + std::to_string(got[i][j]) +
               " instead of " + std::to_string(want[i][j]);
  return "";
}

std::string shape(int r, int c) { return std::to_string(r) + " x " + std::to_string(c); }

// ------------------------------------------------ inputs

enum class Cells { kRandom, kSpecial, kConstant, kOffset };

// Random cells on [-1, 1); kSpecial mixes in zeros of both signs, subnormals, huge and
// infinite values and a NaN; kOffset puts the cells far from zero so that the mean
// cancels most of their digits.
Table filled(int rows, int cols, unsigned seed, Cells kind = Cells::kRandom) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double special[] = {0.0, -0.0, 4.9e-324, -2.5e-310, 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  Table t(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) {
      double x = uniform(generator);
      if (kind == Cells::kSpecial && generator() % 5 == 0) x = special[generator() % 8];
      if (kind == Cells::kConstant) x = 5.0;
      if (kind == Cells::kOffset) x = 1e8 + x;
      t[i][j] = x;
    }
  return t;
}

Table copy_of(ConstTab t) {
  const int rows = varsift::rows_of(t), cols = varsift::cols_of(t);
  Table out(rows, cols);
  for (int i = 0; i <= rows; ++i) std::memcpy(out[i], t[i], sizeof(double) * (cols + 1));
  return out;
}


}  // namespace

// Every combination of the shapes for the rows, the inner dimension and the columns.
TEST(prodmatABC, FastKernelGivesThePlainDoubles) {
  fixture::on_both_paths([](const char *path) {
    for (int r : kShapes)
      for (int inner : kShapes)
        for (int c : kShapes) {
          const Cells kind = (r + inner + c) % 3 == 0 ? Cells::kSpecial : Cells::kRandom;
          Table a = filled(r, inner, 1 + r * 7 + inner, kind), b = filled(inner, c, 2 + c * 5 + inner);
          Table fast(r, c), plain(r, c);
          varsift::multiply(a, b, fast);
          plain_multiply(a, b, plain);
          EXPECT_EQ(first_difference(fast, plain), "")
              << path << ", " << shape(r, inner) << " times " << shape(inner, c);
        }
  });
}

// A'A and AA', each over every pair of shapes; only i <= j is summed, then mirrored.
TEST(SymmetricProducts, FastKernelsGiveThePlainDoubles) {
  fixture::on_both_paths([](const char *path) {
    for (int r : kShapes)
      for (int c : kShapes) {
        Table a = filled(r, c, 3 + r * 11 + c, (r * c) % 2 ? Cells::kSpecial : Cells::kRandom);
        Table fast_cross(c, c), plain_cross(c, c), fast_outer(r, r), plain_outer(r, r);
        varsift::cross_product(a, fast_cross);
        plain_cross_product(a, plain_cross);
        varsift::outer_product(a, fast_outer);
        plain_outer_product(a, plain_outer);
        EXPECT_EQ(first_difference(fast_cross, plain_cross), "") << path << ", A'A of " << shape(r, c);
        EXPECT_EQ(first_difference(fast_outer, plain_outer), "") << path << ", AA' of " << shape(r, c);
      }
  });
}

// Whole-table standardisation and the table R squared over every pair of shapes and
// each kind of cells; the tables are left standardised exactly as the plain loops
// leave them.
TEST(tabstandar, FastKernelsGiveThePlainDoubles) {
  struct Case {
    Cells kind;
    const char *name;
  };
  const Case cases[] = {{Cells::kRandom, "random"},
                        {Cells::kSpecial, "special values"},
                        {Cells::kConstant, "constant"},
                        {Cells::kOffset, "far from zero"}};
  fixture::on_both_paths([&](const char *path) {
    for (const Case &k : cases)
      for (int r : kShapes)
        for (int c : kShapes) {
          const std::string where = std::string(path) + ", " + k.name + ", " + shape(r, c);
          Table fast = filled(r, c, 4 + r * 13 + c, k.kind);
          Table plain = copy_of(fast);
          varsift::standardise(fast);
          plain_standardise(plain);
          EXPECT_EQ(first_difference(fast, plain), "") << where;

          Table a = filled(r, c, 5 + r * 17 + c, k.kind), b = filled(r, c, 6 + r + c * 19);
          Table plain_a = copy_of(a), plain_b = copy_of(b);
          const double fast_R2 = varsift::table_R2(a, b), plain_R2 = plain_table_R2(plain_a, plain_b);
          EXPECT_TRUE(same_double(fast_R2, plain_R2)) << where << ": " << fast_R2 << " vs " << plain_R2;
          EXPECT_EQ(first_difference(a, plain_a), "") << where << ", first table";
          EXPECT_EQ(first_difference(b, plain_b), "") << where << ", second table";
        }
  });
}

// The second table may be larger than the first: it is standardised over its own cells.
TEST(calcR2, FastKernelStandardisesALargerSecondTableOverItsOwnCells) {
  fixture::on_both_paths([](const char *path) {
    Table a = filled(7, 3, 7), b = filled(9, 5, 8);
    Table plain_a = copy_of(a), plain_b = copy_of(b);
    const double fast_R2 = varsift::table_R2(a, b), plain_R2 = plain_table_R2(plain_a, plain_b);
    EXPECT_TRUE(same_double(fast_R2, plain_R2)) << path;
    EXPECT_EQ(first_difference(b, plain_b), "") << path;
  });
}

// The two R squared of one permutation: the same doubles as two table R squared in a
// row, the second with the response that the first standardised.
TEST(testFreducedmodel, PermutedR2PairGivesTheDoublesOfTwoTableR2) {
  fixture::on_both_paths([](const char *path) {
    for (int r : kShapes)
      for (int c : kShapes) {
        const std::string where = std::string(path) + ", " + shape(r, c);
        Table y = filled(r, c, 9 + r * 23 + c, Cells::kOffset), red = filled(r, c, 10 + r + c),
              full = filled(r, c, 11 + r * c);
        Table plain_y = copy_of(y), plain_red = copy_of(red), plain_full = copy_of(full);
        double R2red = 0.0, R2full = 0.0;
        varsift::permuted_R2_pair(y, red, full, &R2red, &R2full);
        const double plain_R2red = plain_table_R2(plain_y, plain_red);
        Table once = copy_of(plain_y);
        const double plain_R2full = plain_table_R2(plain_y, plain_full);
        EXPECT_TRUE(same_double(R2red, plain_R2red)) << where << ": " << R2red << " vs " << plain_R2red;
        EXPECT_TRUE(same_double(R2full, plain_R2full)) << where << ": " << R2full << " vs " << plain_R2full;
        EXPECT_EQ(first_difference(y, once), "") << where << ", the response is standardised once";
        EXPECT_EQ(first_difference(full, plain_full), "") << where << ", the full fit is standardised";
      }
  });
}
