#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "products.h"
#include "seams.h"
#include "tables.h"
#include "threads.h"

using fixture::make;
using fixture::Rows;

namespace {
const Rows kA = {{1, 2}, {3, 4}, {5, 6}};
}

TEST(prodmatABC, WorkedExample) {
  auto a = make(kA), b = make({{1, 0, 2}, {0, 1, 3}});
  varsift::Table c(3, 3);
  prodmatABC(a, b, c);
  EXPECT_EQ(fixture::cells(c), (Rows{{1, 2, 8}, {3, 4, 18}, {5, 6, 28}}));
}

TEST(prodmatAtAB, WorkedExample) {
  auto a = make(kA);
  varsift::Table b(2, 2);
  prodmatAtAB(a, b);
  EXPECT_EQ(fixture::cells(b), (Rows{{35, 44}, {44, 56}}));
}

TEST(prodmatAAtB, WorkedExample) {
  auto a = make(kA);
  varsift::Table b(3, 3);
  prodmatAAtB(a, b);
  EXPECT_EQ(fixture::cells(b), (Rows{{5, 11, 17}, {11, 25, 39}, {17, 39, 61}}));
}

// Terms are added from k = 1 upwards: (1e16 + 1) - 1e16 is 0 in double arithmetic,
// while any other order of these three terms gives 1 or 2.
TEST(prodmatABC, AddsTermsInAscendingOrder) {
  auto a = make({{1e16, 1, -1e16}, {1, 1e16, -1e16}});
  auto b = make({{1}, {1}, {1}});
  varsift::Table c(2, 1);
  prodmatABC(a, b, c);
  EXPECT_EQ(c[1][1], 0.0);
  EXPECT_EQ(c[2][1], 0.0);  // 1 + 1e16 rounds to 1e16 as well
}

TEST(prodmatAtAB, CrossProductsAddInAscendingOrder) {
  // Column sums of products: 1e16*1 + 1*1 + (-1e16)*1 with the second column all ones.
  auto a = make({{1e16, 1}, {1, 1}, {-1e16, 1}});
  varsift::Table b(2, 2);
  prodmatAtAB(a, b);
  EXPECT_EQ(b[1][2], 0.0);
  auto r = make({{1e16, 1, -1e16}, {1, 1, 1}});
  varsift::Table o(2, 2);
  prodmatAAtB(r, o);
  EXPECT_EQ(o[1][2], 0.0);
}

// Symmetric products form each sum once, so both triangles hold the same doubles.
TEST(SymmetricProducts, ExactlySymmetricOnRandomTables) {
  for (int shape : {1, 2, 7, 33}) {
    auto a = make(fixture::random_rows(shape + 3, shape, 100 + shape));
    varsift::Table ata(shape, shape), aat(shape + 3, shape + 3);
    prodmatAtAB(a, ata);
    prodmatAAtB(a, aat);
    for (int i = 1; i <= shape; ++i)
      for (int j = 1; j <= shape; ++j) EXPECT_EQ(ata[i][j], ata[j][i]);
    for (int i = 1; i <= shape + 3; ++i)
      for (int j = 1; j <= shape + 3; ++j) EXPECT_EQ(aat[i][j], aat[j][i]);
  }
}

// An empty inner dimension gives zeros; an empty output dimension writes nothing.
TEST(Products, EmptyDimensions) {
  auto no_columns = make({{}, {}, {}}, 0);
  auto b = make({{}}, 0);  // 1 x 0, only its column count is read
  auto wide = make({{7, 7}}, 2);
  varsift::Table c = make({{9, 9}, {9, 9}, {9, 9}});
  prodmatABC(no_columns, wide, c);
  EXPECT_EQ(fixture::cells(c), (Rows{{0, 0}, {0, 0}, {0, 0}}));

  varsift::Table aat = make({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
  prodmatAAtB(no_columns, aat);
  EXPECT_EQ(fixture::cells(aat), (Rows{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));

  varsift::Table ata = make({{9}});
  prodmatAtAB(no_columns, ata);
  EXPECT_EQ(ata[1][1], 9.0);

  auto a = make(kA);
  varsift::Table untouched = make({{9, 9}, {9, 9}, {9, 9}});
  prodmatABC(a, b, untouched);
  EXPECT_EQ(fixture::cells(untouched), (Rows{{9, 9}, {9, 9}, {9, 9}}));
}

// Outputs larger than needed are written only in their leading block.
TEST(Products, OnlyTheLeadingBlockOfALargerOutputIsWritten) {
  auto a = make(kA), b = make({{1, 0}, {0, 1}});
  varsift::Table c = make({{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
  prodmatABC(a, b, c);
  EXPECT_EQ(fixture::every_cell(c),
            (Rows{{4, 0, 0, 0}, {3, 1, 2, 9}, {0, 3, 4, 9}, {0, 5, 6, 9}, {0, 9, 9, 9}}));
}

TEST(constnewX, CopiesTheNamedColumnsInOrder) {
  auto s = make({{1, 2, 3}, {4, 5, 6}});
  varsift::Table d(2, 3);
  varsift::IntVector v(3);
  v[1] = 3;
  v[2] = 1;
  v[3] = 3;  // repeats are copied where they stand
  constnewX(s, d, v);
  EXPECT_EQ(fixture::cells(d), (Rows{{3, 1, 3}, {6, 4, 6}}));

  varsift::Table none = make({{5}, {5}}, 0);
  constnewX(s, none, v);
  EXPECT_EQ(fixture::every_cell(none), (Rows{{2}, {0}, {0}}));
}

// The cross-products of tables held row after row: every cell the plain loop's double
// (a running sum from zero over the rows in ascending order, of the rows an order
// names), on the 512-bit and 256-bit kernels alike, through panels of every size,
// partial tiles and chunks, in both triangles, and when subtracting (each term taken
// from the cell in turn).
TEST(CrossRows, EveryCellIsThePlainLoopsDoubleOnEveryKernel) {
  struct Shape {
    int rows, a_cols, b_cols;
  };
  const Shape shapes[] = {{1, 1, 1}, {7, 3, 5}, {300, 13, 29}, {517, 70, 9}, {260, 64, 130}};
  std::mt19937_64 generator(7);
  std::normal_distribution<double> normal;
  for (const Shape &shape : shapes) {
    std::vector<double> a(static_cast<std::size_t>(shape.rows) * shape.a_cols), b(static_cast<std::size_t>(shape.rows) * shape.b_cols);
    for (double &v : a) v = normal(generator) * 1e3;
    for (double &v : b) v = normal(generator);
    std::vector<int> order(static_cast<std::size_t>(shape.rows));
    for (int r = 0; r < shape.rows; ++r) order[static_cast<std::size_t>(r)] = shape.rows - 1 - r;
    const varsift::RowTable ta{a.data(), shape.rows, shape.a_cols}, tb{b.data(), shape.rows, shape.b_cols};
    std::vector<double> plain(static_cast<std::size_t>(shape.a_cols) * shape.b_cols), plain_less(plain.size()), gram(static_cast<std::size_t>(shape.a_cols) * shape.a_cols);
    for (int i = 0; i < shape.a_cols; ++i) {
      for (int j = 0; j < shape.b_cols; ++j) {
        double sum = 0;
        for (int r = 0; r < shape.rows; ++r) sum += ta.row(r)[i] * tb.row(order[static_cast<std::size_t>(r)])[j];
        plain[static_cast<std::size_t>(i) * shape.b_cols + j] = sum;
        double less = 1.0;
        for (int r = 0; r < shape.rows; ++r) less -= ta.row(r)[i] * tb.row(order[static_cast<std::size_t>(r)])[j];
        plain_less[static_cast<std::size_t>(i) * shape.b_cols + j] = less;
      }
      for (int j = 0; j < shape.a_cols; ++j) {
        double sum = 0;
        for (int r = 0; r < shape.rows; ++r) sum += ta.row(r)[std::min(i, j)] * ta.row(r)[std::max(i, j)];
        gram[static_cast<std::size_t>(i) * shape.a_cols + j] = sum;
      }
    }
    // A's rows read through a preparation (rescaled, a shift and a divisor for each
    // row, or no divisor): its gram is that of the prepared table written out.
    std::vector<double> shift(static_cast<std::size_t>(shape.rows)), divisor(shift.size());
    for (std::size_t r = 0; r < shift.size(); ++r) {
      shift[r] = normal(generator) * 1e3;
      divisor[r] = std::exp(normal(generator));
    }
    const double scale = 0.125;
    std::vector<double> prepared_gram[2];
    for (int divide = 0; divide < 2; ++divide) {
      std::vector<double> cells(a.size());
      for (int r = 0; r < shape.rows; ++r)
        for (int i = 0; i < shape.a_cols; ++i) {
          const std::size_t k = static_cast<std::size_t>(r) * shape.a_cols + i;
          cells[k] = a[k] * scale - shift[static_cast<std::size_t>(r)];
          if (divide) cells[k] /= divisor[static_cast<std::size_t>(r)];
        }
      const varsift::RowTable written{cells.data(), shape.rows, shape.a_cols};
      prepared_gram[divide].assign(gram.size(), 0.0);
      varsift::cross_rows(written, written, nullptr, true, prepared_gram[divide].data(), nullptr, nullptr);
    }
    for (const bool narrow : {false, true}) {
      varsift::seams::narrow_tiles = narrow;
      for (const int threads : {1, 3}) {
        varsift::WorkerPool pool(threads);
        varsift::InterruptPoll poll;
        for (int divide = 0; divide < 2; ++divide) {
          const varsift::RowPreparation read{scale, shift.data(), divide ? divisor.data() : nullptr};
          std::vector<double> g(gram.size(), -1.0);
          varsift::prepared_gram(ta, read, g.data(), &pool, &poll);
          for (std::size_t k = 0; k < gram.size(); ++k)
            ASSERT_EQ(std::memcmp(&g[k], &prepared_gram[divide][k], sizeof(double)), 0)
                << shape.rows << " x " << shape.a_cols << (divide ? ", divided" : "") << ", threads " << threads;
        }
        std::vector<double> c(plain.size(), -1.0), g(gram.size(), -1.0);
        varsift::cross_rows(ta, tb, order.data(), false, c.data(), &pool, &poll);
        varsift::cross_rows(ta, ta, nullptr, true, g.data(), &pool, &poll);
        // Subtracting from cells of 1: each cell 1 less every term in turn.
        std::vector<double> lessened(plain.size(), 1.0);
        varsift::cross_rows_into(ta, tb, order.data(), false, true, lessened.data(), static_cast<std::size_t>(shape.b_cols),
                                 &pool, &poll);
        const std::string where = std::to_string(shape.rows) + " x " + std::to_string(shape.a_cols) + " x " +
                                  std::to_string(shape.b_cols) + (narrow ? ", 256-bit" : ", widest") + ", threads " +
                                  std::to_string(threads);
        for (std::size_t k = 0; k < plain.size(); ++k) {
          ASSERT_EQ(std::memcmp(&c[k], &plain[k], sizeof(double)), 0) << where << ", cell " << k;
          ASSERT_EQ(std::memcmp(&lessened[k], &plain_less[k], sizeof(double)), 0) << where << ", cell " << k;
        }
        for (std::size_t k = 0; k < gram.size(); ++k) ASSERT_EQ(std::memcmp(&g[k], &gram[k], sizeof(double)), 0) << where;
      }
      varsift::seams::narrow_tiles = false;
    }
  }
}
