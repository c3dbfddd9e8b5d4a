#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "fixtures.h"
#include "host.h"
#include "r_doubles.h"
#include "tables.h"

using fixture::Rows;

// A new tab is zeros everywhere but its two header cells.
TEST(taballoc, LayoutAndHeaderCells) {
  struct Case { int r, c; Rows expected; };
  const Case cases[] = {
      {3, 2, {{3, 0, 0}, {2, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {1, 0, {{1}, {0}}},
      {1, 5, {{1, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}}},
  };
  for (const auto &c : cases) {
    tab t = nullptr;
    taballoc(&t, c.r, c.c);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fixture::every_cell(t), c.expected) << c.r << " x " << c.c;
    freetab(t);
  }
}

TEST(vecintalloc, LengthInCellZeroAndZeroData) {
  intvec v = nullptr;
  vecintalloc(&v, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v[0], 0);
  freeintvec(v);
  vecintalloc(&v, 4);
  EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{4, 0, 0, 0, 0}));
  freeintvec(v);
}

// Exhausted memory at the row-pointer array leaves a null handle.
TEST(taballoc, NullHandleWhenRowPointersCannotBeObtained) {
  varsift::seams::fail_allocation_number = 1;
  tab t = reinterpret_cast<tab>(&t);
  taballoc(&t, 3, 2);
  EXPECT_EQ(t, nullptr);
}

// Exhausted memory at a row stops there: earlier rows kept, later ones null, no header.
TEST(taballoc, PartialTableWhenARowCannotBeObtained) {
  varsift::seams::fail_allocation_number = 3;  // the array, row 0, then row 1 fails
  tab t = nullptr;
  taballoc(&t, 3, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t[0], nullptr);
  EXPECT_EQ(t[1], nullptr);
  EXPECT_EQ(t[2], nullptr);
  EXPECT_EQ(t[3], nullptr);
  EXPECT_EQ(t[0][0], 0.0);  // header not written
  std::free(t[0]);
  std::free(t);
}

TEST(vecintalloc, NullHandleOnExhaustedMemory) {
  varsift::seams::fail_allocation_number = 1;
  intvec v = reinterpret_cast<intvec>(&v);
  vecintalloc(&v, 4);
  EXPECT_EQ(v, nullptr);
}

// A Table is one block: exhausted memory there throws and leaves nothing behind; the
// rows it hands out are zero-filled, cols + 1 cells each, and do not overlap.
TEST(Table, OneBlockOfRowsThatDoNotOverlap) {
  rtest::reset();
  varsift::seams::fail_allocation_number = 1;
  EXPECT_THROW(varsift::Table(3, 2), varsift::Failure);
  rtest::reset();
  for (const auto &shape : {std::pair<int, int>{3, 2}, {1, 7}, {5, 0}, {0, 4}}) {
    const long before = varsift::seams::allocations_made.load();
    varsift::Table t(shape.first, shape.second);
    EXPECT_EQ(varsift::seams::allocations_made.load(), before + 1);
    EXPECT_EQ(varsift::rows_of(t), shape.first);
    EXPECT_EQ(varsift::cols_of(t), shape.second);
    for (int r = 1; r <= shape.first; ++r)
      for (int c = 1; c <= shape.second; ++c) {
        EXPECT_EQ(t[r][c], 0.0);
        t[r][c] = 100 * r + c;
      }
    for (int r = 1; r <= shape.first; ++r)
      for (int c = 1; c <= shape.second; ++c) EXPECT_EQ(t[r][c], 100 * r + c) << r << ", " << c;
    EXPECT_EQ(varsift::rows_of(t), shape.first);  // the header survives the writes
    EXPECT_EQ(varsift::cols_of(t), shape.second);
  }
}

// freetab releases r + 1 rows taken from the header, then the array: the sanitizer
// build reports any block left behind or released twice.
TEST(freetab, ReleasesEveryRow) {
  tab t = nullptr;
  taballoc(&t, 4, 3);
  EXPECT_EQ(varsift::seams::allocations_made.load(), 6);
  freetab(t);
}
