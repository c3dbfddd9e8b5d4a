#include <gtest/gtest.h>

#include "fixtures.h"
#include "tables.h"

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
