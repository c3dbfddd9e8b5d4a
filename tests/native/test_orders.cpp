// The sources of row orders: the free shuffles against the shuffle of a table's rows,
// the random draws of restricted designs against the rules of each design (by counting
// over many draws), their complete enumeration against the set of orders that the
// draws reach, and given orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <vector>

#include "fixtures.h"
#include "orders.h"
#include "r_doubles.h"
#include "tables.h"
#include "varsift.h"

using varsift::Design;
using varsift::DesignDraws;
using varsift::DesignEnumeration;
using varsift::Scheme;

namespace {

using Order = std::vector<int>;

Order next_of(varsift::RowOrders &source, int n) {
  Order order(static_cast<std::size_t>(n));
  source.next(order.data());
  return order;
}

bool is_permutation(Order order) {
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] != static_cast<int>(i)) return false;
  return true;
}

Scheme scheme(Scheme::Kind kind, bool mirror = false, int rows = 0, int cols = 0) {
  Scheme s;
  s.kind = kind;
  s.mirror = mirror;
  s.rows = rows;
  s.cols = cols;
  return s;
}

// n rows in consecutive groups of `size`: 0, 0, ..., 1, 1, ...
varsift::Vector<int> groups(int n, int size) {
  varsift::Vector<int> g(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) g[static_cast<std::size_t>(r)] = r / size;
  return g;
}

// How often each order comes in `draws` random draws of a design.
std::map<Order, int> tally(const Design &design, int draws) {
  DesignDraws source(design, draws);
  std::map<Order, int> seen;
  for (int t = 0; t < draws; ++t) ++seen[next_of(source, design.n)];
  return seen;
}

// Every order of the complete enumeration, which must be distinct and all but the
// unchanged one.
std::set<Order> enumerated(const Design &design) {
  DesignEnumeration all(design);
  all.start();
  std::set<Order> orders;
  for (long t = 0; t < all.count(); ++t) orders.insert(next_of(all, design.n));
  EXPECT_EQ(static_cast<long>(orders.size()), all.count());
  Order unchanged(static_cast<std::size_t>(design.n));
  std::iota(unchanged.begin(), unchanged.end(), 0);
  EXPECT_EQ(orders.count(unchanged), 0u);
  return orders;
}

}  // namespace

// The library's free shuffles are those of aleapermutmat on the rows of a table, draw for
// draw, and continue from the order the last one left until a test starts again.
TEST(LibraryShuffles, AreTheShufflesOfATablesRows) {
  const int n = 9;
  varsift::Table rows(n, 1);
  for (int r = 1; r <= n; ++r) rows[r][1] = r - 1;
  rtest::seed_draws(5);
  std::vector<Order> expected;
  for (int t = 0; t < 4; ++t) {
    aleapermutmat(rows);
    Order order;
    for (int r = 1; r <= n; ++r) order.push_back(static_cast<int>(rows[r][1]));
    expected.push_back(order);
  }
  const long draws = rtest::host().draws;
  rtest::reset();
  rtest::seed_draws(5);
  varsift::LibraryShuffles source(n, 4);
  source.start();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(next_of(source, n), expected[static_cast<std::size_t>(t)]) << t;
  EXPECT_EQ(rtest::host().draws, draws);
}

// The swap partners computed in one pass are shuffle_partner_of_draw()'s, on both paths,
// for every 15-bit draw, from rows near the top of what a shuffle meets down to row 1;
// and a uniform's draw is floor(32768 u), its lowest and highest uniforms and a uniform
// of 1 (folded onto 32767) included.
TEST(LibraryShuffles, PartnersInOnePassAreThoseOfTheScalarRule) {
  std::vector<int> draws;
  for (int r = 0; r <= 32767; ++r) {
    ASSERT_EQ(varsift::int15_of(r / 32768.0), r);
    ASSERT_EQ(varsift::int15_of((r + 1 - 1e-9) / 32768.0), r);
    draws.push_back(r);
  }
  EXPECT_EQ(varsift::int15_of(1.0), 32767);
  fixture::on_both_paths([&](const char *path) {
    for (int top : {7, 1000, 32767, 2000000000}) {
      // Windows of the draws whose rows run down from `top`.
      for (std::size_t first = 0; first < draws.size(); first += 997) {
        const int count = static_cast<int>(std::min<std::size_t>(997, draws.size() - first));
        const int rows = std::min(count, top - 1);
        if (rows < 1) continue;
        std::vector<int> partners(static_cast<std::size_t>(rows));
        varsift::shuffle_partners(draws.data() + first, rows, top, partners.data());
        for (int k = 0; k < rows; ++k)
          ASSERT_EQ(partners[static_cast<std::size_t>(k)], varsift::shuffle_partner_of_draw(draws[first + k], top - k))
              << path << ", top " << top << ", draw " << draws[first + k];
      }
    }
    // Rows that are multiples of 32767 put r / 32767 times the row on a whole number,
    // where a quotient one unit off would change the partner: every draw meets them, in
    // every lane.
    for (int multiple : {1, 2, 5}) {
      for (int r = 0; r <= 32767; ++r) {
        const std::vector<int> same(8, r);
        const int top = 32767 * multiple + r % 8;
        std::vector<int> partners(8);
        varsift::shuffle_partners(same.data(), 8, top, partners.data());
        for (int k = 0; k < 8; ++k)
          ASSERT_EQ(partners[static_cast<std::size_t>(k)], varsift::shuffle_partner_of_draw(r, top - k))
              << path << ", draw " << r << ", row " << top - k;
      }
    }
  });
}

// Within blocks: rows never leave their block, and every order of a tiny blocked design
// comes about equally often.
TEST(DesignDraws, BlocksAreNeverCrossedAndOrdersAreUniform) {
  Design d;
  d.n = 6;
  d.block = {0, 1, 0, 1, 0, 1};  // blocks need not be contiguous
  d.within = scheme(Scheme::kFree);
  EXPECT_EQ(varsift::design_size(d), 36.0);
  const int draws = 36000;
  const auto seen = tally(d, draws);
  EXPECT_EQ(seen.size(), 36u);
  for (const auto &entry : seen) {
    const Order &o = entry.first;
    EXPECT_TRUE(is_permutation(o));
    for (int r = 0; r < d.n; ++r) EXPECT_EQ(d.block[static_cast<std::size_t>(o[static_cast<std::size_t>(r)])], d.block[static_cast<std::size_t>(r)]);
    // 1000 expected; the binomial sd is about 31.
    EXPECT_NEAR(entry.second, draws / 36, 150);
  }
  EXPECT_EQ(enumerated(d).size(), seen.size() - 1);
}

// A series: cyclic shifts, and with mirroring their reversals too; nothing else.
TEST(DesignDraws, SeriesAreCyclicShifts) {
  for (bool mirror : {false, true}) {
    Design d;
    d.n = 7;
    d.within = scheme(Scheme::kSeries, mirror);
    EXPECT_EQ(varsift::design_size(d), mirror ? 14.0 : 7.0);
    const auto seen = tally(d, 7000);
    EXPECT_EQ(seen.size(), mirror ? 14u : 7u);
    for (const auto &entry : seen) {
      const Order &o = entry.first;
      const int step = (o[1] - o[0] + d.n) % d.n;
      EXPECT_TRUE(step == 1 || (mirror && step == d.n - 1)) << mirror;
      for (int r = 1; r < d.n; ++r) EXPECT_EQ((o[static_cast<std::size_t>(r)] - o[static_cast<std::size_t>(r - 1)] + d.n) % d.n, step);
    }
    EXPECT_EQ(enumerated(d).size(), seen.size() - 1);
  }
  // Two members: a reversal is a shift, and mirroring adds nothing.
  Design two;
  two.n = 2;
  two.within = scheme(Scheme::kSeries, true);
  EXPECT_EQ(varsift::design_size(two), 2.0);
}

// A grid laid out column after column: toroidal shifts keep every row of the grid a row
// and every column a column, with their neighbours.
TEST(DesignDraws, GridsAreToroidalShifts) {
  Design d;
  d.n = 12;
  d.within = scheme(Scheme::kGrid, false, 3, 4);
  EXPECT_EQ(varsift::design_size(d), 12.0);
  const auto seen = tally(d, 6000);
  EXPECT_EQ(seen.size(), 12u);
  for (const auto &entry : seen) {
    const Order &o = entry.first;
    const int row_shift = o[0] % 3, col_shift = o[0] / 3;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_EQ(o[static_cast<std::size_t>(c * 3 + r)], ((c + col_shift) % 4) * 3 + (r + row_shift) % 3);
  }
  d.within.mirror = true;
  EXPECT_EQ(varsift::design_size(d), 48.0);
  EXPECT_EQ(tally(d, 20000).size(), 48u);
  EXPECT_EQ(enumerated(d).size(), 47u);
}

// Whole plots: the rows of a plot move together, to the place of another plot, in their
// order; with free permutation within plots as well, and with the same one in every plot.
TEST(DesignDraws, WholePlotsMoveTogether) {
  Design d;
  d.n = 12;
  d.plot = groups(12, 3);  // four plots of three
  d.plots = scheme(Scheme::kFree);
  d.within = scheme(Scheme::kNone);
  EXPECT_EQ(varsift::design_size(d), 24.0);
  const auto seen = tally(d, 24000);
  EXPECT_EQ(seen.size(), 24u);
  for (const auto &entry : seen) {
    const Order &o = entry.first;
    for (int p = 0; p < 4; ++p) {
      const int from = o[static_cast<std::size_t>(3 * p)];
      EXPECT_EQ(from % 3, 0);  // a plot's first row comes first
      for (int i = 1; i < 3; ++i) EXPECT_EQ(o[static_cast<std::size_t>(3 * p + i)], from + i);
    }
  }
  EXPECT_EQ(enumerated(d).size(), 23u);

  d.within = scheme(Scheme::kFree);
  d.constant = true;
  EXPECT_EQ(varsift::design_size(d), 24.0 * 6.0);
  for (const auto &entry : tally(d, 3000)) {
    const Order &o = entry.first;
    for (int p = 1; p < 4; ++p)
      for (int i = 0; i < 3; ++i)  // the same order within every plot
        EXPECT_EQ(o[static_cast<std::size_t>(3 * p + i)] % 3, o[static_cast<std::size_t>(i)] % 3);
  }
  d.constant = false;
  EXPECT_EQ(varsift::design_size(d), 24.0 * 6 * 6 * 6 * 6);
}

// Plots within blocks: a plot moves only to the place of a plot of its block.
TEST(DesignDraws, PlotsStayInTheirBlocks) {
  Design d;
  d.n = 16;
  d.block = groups(16, 8);
  d.plot = groups(16, 2);  // eight plots of two, four in each block
  d.plots = scheme(Scheme::kSeries);
  d.within = scheme(Scheme::kNone);
  EXPECT_EQ(varsift::design_size(d), 16.0);
  const auto seen = tally(d, 4000);
  EXPECT_EQ(seen.size(), 16u);
  for (const auto &entry : seen)
    for (int r = 0; r < d.n; ++r) EXPECT_EQ(entry.first[static_cast<std::size_t>(r)] / 8, r / 8);
  EXPECT_EQ(enumerated(d).size(), 15u);
}

// Given orders are read row after row of an R matrix, again from the first at every
// test, converted to 0-based rows.
TEST(GivenOrders, ReadTheMatrixAgainInEveryTest) {
  // Two orders of three rows, column after column: (2, 3, 1) and (3, 1, 2).
  const int cells[] = {2, 3, 3, 1, 1, 2};
  varsift::GivenOrders source(cells, 2, 3);
  for (int test = 0; test < 2; ++test) {
    source.start();
    EXPECT_EQ(next_of(source, 3), (Order{1, 2, 0}));
    EXPECT_EQ(next_of(source, 3), (Order{2, 0, 1}));
  }
  EXPECT_EQ(rtest::host().draws, 0);
}
