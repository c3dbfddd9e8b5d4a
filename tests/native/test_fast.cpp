// The fast algebra of the filters on its own: its products against plain sums within
// the rounding such sums can have, the scattered product's independence of the batch,
// the growing basis, and the scan filter's promise that the reference score lies within
// its bound of the estimate, and the permutation filter's that the reference's permuted
// F lies within its bound of the fast one, on random data and on data built to strain
// the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "fast.h"
#include "filter.h"
#include "fixtures.h"
#include "permutation.h"
#include "products.h"
#include "r_doubles.h"
#include "scan.h"
#include "seams.h"
#include "tables.h"
#include "threads.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

using Matrix = std::vector<std::vector<double>>;  // rows of cells

// The kinds of tables the tests run on: uniform cells, cells of magnitudes spread over
// thirty orders, and columns that nearly cancel (each a large common part plus a small
// private one), where rounding is largest against the result.
enum class Kind { kUniform, kMagnitudes, kCancelling };
const char *kind_name(Kind k) {
  return k == Kind::kUniform ? "uniform" : k == Kind::kMagnitudes ? "magnitudes" : "cancelling";
}

Matrix table(int rows, int cols, Kind kind, std::mt19937_64 &g) {
  std::uniform_real_distribution<double> u(-1, 1), exponent(-15, 15);
  Matrix m(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(cols)));
  const std::vector<double> common = [&] {
    std::vector<double> c(static_cast<std::size_t>(rows));
    for (double &v : c) v = 1e6 * u(g);
    return c;
  }();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      double &cell = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      switch (kind) {
        case Kind::kUniform: cell = u(g); break;
        case Kind::kMagnitudes: cell = u(g) * std::pow(10.0, exponent(g)); break;
        case Kind::kCancelling: cell = common[static_cast<std::size_t>(r)] * (c % 2 ? -1 : 1) + u(g); break;
      }
    }
  return m;
}

std::vector<const double *> row_pointers(const Matrix &m) {
  std::vector<const double *> rows;
  for (const auto &row : m) rows.push_back(row.data());
  return rows;
}

// The plain sum of a column pair's products, and the sum of their sizes, which bounds
// the rounding of any order of summation (with or without fused multiply-adds) by
// rows * eps times it.
struct PlainCell {
  double sum = 0, size = 0;
};
PlainCell plain_cell(const Matrix &a, int i, const Matrix &b, int j) {
  PlainCell out;
  for (std::size_t r = 0; r < a.size(); ++r) {
    const double product = a[r][static_cast<std::size_t>(i)] * b[r][static_cast<std::size_t>(j)];
    out.sum += product;
    out.size += std::fabs(product);
  }
  return out;
}

// The first cell of a'b (c, ldc columns a row) farther from the plain sum than any
// summation order can put it, or "".
std::string first_outside(const Matrix &a, int a_cols, const Matrix &b, int b_cols, const double *c, std::size_t ldc) {
  const double slack = 2.0 * (static_cast<double>(a.size()) + 2) * kEps;
  for (int i = 0; i < a_cols; ++i)
    for (int j = 0; j < b_cols; ++j) {
      const PlainCell p = plain_cell(a, i, b, j);
      const double got = c[static_cast<std::size_t>(i) * ldc + static_cast<std::size_t>(j)];
      if (!(std::fabs(got - p.sum) <= slack * p.size))
        return "cell " + std::to_string(i) + "," + std::to_string(j) + ": " + std::to_string(got) + " against " +
               std::to_string(p.sum);
    }
  return "";
}


const int kShapes[] = {1, 5, 6, 7, 8, 9, 13, 31};

}  // namespace

TEST(FastCross, EveryCellWithinTheRoundingOfAPlainSum) {
  std::mt19937_64 g(11);
  fixture::on_both_paths([&](const char *path) {
    for (Kind kind : {Kind::kUniform, Kind::kMagnitudes, Kind::kCancelling})
      for (int rows : {1, 3, 64, 301})
        for (int a_cols : kShapes)
          for (int b_cols : {1, 8, 11}) {
            const Matrix a = table(rows, a_cols, kind, g), b = table(rows, b_cols, kind, g);
            const auto ar = row_pointers(a), br = row_pointers(b);
            const std::string where = std::string(path) + ", " + kind_name(kind) + ", " + std::to_string(rows) +
                                      " rows, " + std::to_string(a_cols) + " x " + std::to_string(b_cols);
            // Plain and packed, with and without adding to what c holds.
            std::vector<double> c(static_cast<std::size_t>(a_cols) * b_cols, 0.0);
            varsift::fast_cross(ar.data(), a_cols, br.data(), b_cols, rows, c.data(), b_cols, false);
            EXPECT_EQ(first_outside(a, a_cols, b, b_cols, c.data(), b_cols), "") << where;
            varsift::fast_cross(ar.data(), a_cols, br.data(), b_cols, rows, c.data(), b_cols, true);
            for (double &cell : c) cell /= 2;  // twice the product, halved exactly
            EXPECT_EQ(first_outside(a, a_cols, b, b_cols, c.data(), b_cols), "") << where << ", added";

            std::vector<double> tiles(varsift::packed_tiles_doubles(rows, a_cols)),
                panels(varsift::packed_panels_doubles(rows, b_cols)), packed(c.size(), 0.0);
            varsift::pack_tiles(ar.data(), a_cols, rows, tiles.data());
            varsift::pack_panels(br.data(), b_cols, rows, panels.data());
            varsift::fast_cross_packed(tiles.data(), a_cols, panels.data(), b_cols, rows, packed.data(), b_cols);
            EXPECT_EQ(first_outside(a, a_cols, b, b_cols, packed.data(), b_cols), "") << where << ", packed";
          }
  });
}

// The scattered product of one permutation is the same double alone as in any batch,
// and it is the product of the bases with their rows moved, within a plain sum's
// rounding, for tables of one chunk of rows and of several.
TEST(ScatteredCross, EachPermutationsCellsDoNotDependOnTheBatch) {
  std::mt19937_64 g(12);
  fixture::on_both_paths([&](const char *path) {
    for (int z : {1, 2, 3, 5, 7})
      for (int rows : {4, 37, 600}) {
        const int b_cols = 5, count = 9;
        const Matrix bases = table(rows, z, Kind::kUniform, g), b = table(rows, b_cols, Kind::kCancelling, g);
        std::vector<double> base_cells;
        for (const auto &row : bases) base_cells.insert(base_cells.end(), row.begin(), row.end());
        const auto br = row_pointers(b);
        std::vector<double> panels(varsift::packed_panels_doubles(rows, b_cols));
        varsift::pack_panels(br.data(), b_cols, rows, panels.data());
        // Random permutations, one after the other as the kernel takes them, and their
        // inverses.
        std::vector<int> orders(static_cast<std::size_t>(rows) * count), inverse(orders.size());
        for (int t = 0; t < count; ++t) {
          const auto first = orders.begin() + static_cast<std::ptrdiff_t>(t) * rows;
          std::iota(first, first + rows, 0);
          std::shuffle(first, first + rows, g);
          for (int d = 0; d < rows; ++d)
            inverse[static_cast<std::size_t>(t) * rows + orders[static_cast<std::size_t>(t) * rows + d]] = d;
        }
        const std::size_t width = static_cast<std::size_t>(z) * count;
        std::vector<double> batch(width * b_cols), scratch(varsift::scattered_cross_doubles(z, count, rows));
        varsift::scattered_cross(base_cells.data(), z, orders.data(), count, panels.data(), b_cols, rows, batch.data(),
                                 b_cols, scratch.data());
        for (int t = 0; t < count; ++t) {
          std::vector<double> alone(static_cast<std::size_t>(z) * b_cols),
              one(varsift::scattered_cross_doubles(z, 1, rows));
          varsift::scattered_cross(base_cells.data(), z, orders.data() + static_cast<std::size_t>(t) * rows, 1,
                                   panels.data(), b_cols, rows, alone.data(), b_cols, one.data());
          for (std::size_t k = 0; k < alone.size(); ++k)
            ASSERT_EQ(alone[k], batch[static_cast<std::size_t>(t) * z * b_cols + k])
                << path << ", z " << z << ", permutation " << t;
          // The scattered bases of permutation t: row d of S is row inverse_t[d] of the bases.
          Matrix scattered(static_cast<std::size_t>(rows), std::vector<double>(static_cast<std::size_t>(z)));
          for (int d = 0; d < rows; ++d)
            scattered[static_cast<std::size_t>(d)] =
                bases[static_cast<std::size_t>(inverse[static_cast<std::size_t>(t) * rows + d])];
          EXPECT_EQ(first_outside(scattered, z, b, b_cols, alone.data(), b_cols), "") << path << ", z " << z;
        }
      }
  });
}

// The product with permuted rows of the narrower table: each order's cells are the same
// doubles alone as in any batch and whichever of a's tiles are asked for, and they are
// the product with b's rows moved, within a plain sum's rounding.
TEST(PermutedCross, EachOrdersCellsDoNotDependOnTheBatchOrTheTilesAsked) {
  std::mt19937_64 g(17);
  fixture::on_both_paths([&](const char *path) {
    for (int a_cols : {1, 6, 13, 50})
      for (int rows : {5, 300, 600})
        for (int b_cols : {1, 5, 9, 17}) {
          const int count = 3;
          const Matrix a = table(rows, a_cols, Kind::kUniform, g), b = table(rows, b_cols, Kind::kCancelling, g);
          const auto ar = row_pointers(a), br = row_pointers(b);
          std::vector<double> tiles(varsift::packed_tiles_doubles(rows, a_cols));
          varsift::pack_tiles(ar.data(), a_cols, rows, tiles.data());
          std::vector<int> orders(static_cast<std::size_t>(rows) * count);
          for (int t = 0; t < count; ++t) {
            auto first = orders.begin() + static_cast<std::ptrdiff_t>(t) * rows;
            std::iota(first, first + rows, 0);
            std::shuffle(first, first + rows, g);
          }
          const std::string where = std::string(path) + ", " + std::to_string(rows) + " rows, " +
                                    std::to_string(a_cols) + " x " + std::to_string(b_cols);
          const std::size_t ldc = static_cast<std::size_t>(b_cols) * count;
          std::vector<double> batch(a_cols * ldc), scratch(varsift::permuted_cross_doubles(b_cols, count));
          varsift::permuted_cross(tiles.data(), a_cols, br.data(), b_cols, orders.data(), count, rows, batch.data(), ldc,
                                  scratch.data());
          for (int t = 0; t < count; ++t) {
            const int *order = orders.data() + static_cast<std::size_t>(t) * rows;
            std::vector<double> alone(static_cast<std::size_t>(a_cols) * b_cols), one(varsift::permuted_cross_doubles(b_cols, 1));
            varsift::permuted_cross(tiles.data(), a_cols, br.data(), b_cols, order, 1, rows, alone.data(), b_cols,
                                    one.data());
            for (int i = 0; i < a_cols; ++i)
              for (int j = 0; j < b_cols; ++j)
                ASSERT_EQ(alone[static_cast<std::size_t>(i) * b_cols + j],
                          batch[static_cast<std::size_t>(i) * ldc + static_cast<std::size_t>(t) * b_cols + j])
                    << where << ", order " << t << ", cell " << i << "," << j;
            // From the second tile on: the same rows of the product.
            if (a_cols > varsift::kTileRows) {
              const int from = varsift::kTileRows;
              std::vector<double> part(static_cast<std::size_t>(a_cols - from) * b_cols);
              varsift::permuted_cross(tiles.data() + varsift::packed_tiles_doubles(rows, from), a_cols - from, br.data(),
                                      b_cols, order, 1, rows, part.data(), b_cols, one.data());
              for (std::size_t k = 0; k < part.size(); ++k)
                ASSERT_EQ(part[k], alone[static_cast<std::size_t>(from) * b_cols + k]) << where << ", cell " << k;
            }
            Matrix moved(static_cast<std::size_t>(rows));
            for (int s = 0; s < rows; ++s) moved[static_cast<std::size_t>(s)] = b[static_cast<std::size_t>(order[s])];
            EXPECT_EQ(first_outside(a, a_cols, moved, b_cols, alone.data(), b_cols), "") << where;
          }
        }
  });
}

// The 512-bit tiles, two panels (and two strips) at a time, give every cell the same
// doubles as the 256-bit tiles, for the packed, the scattered and the permuted products,
// on widths that leave a panel without a partner, partial panels and partial tiles.
TEST(FastCross, TheWideTilesGiveTheNarrowTilesDoubles) {
  if (!varsift::fast_fma512()) GTEST_SKIP() << "no AVX-512 on this processor";
  std::mt19937_64 g(16);
  for (Kind kind : {Kind::kUniform, Kind::kMagnitudes, Kind::kCancelling})
    for (int rows : {1, 7, 300, 700})
      for (int a_cols : {1, 6, 13, 50})
        for (int b_cols : {8, 9, 16, 17, 33, 50}) {
          const Matrix a = table(rows, a_cols, kind, g), b = table(rows, b_cols, kind, g);
          const auto ar = row_pointers(a), br = row_pointers(b);
          std::vector<double> tiles(varsift::packed_tiles_doubles(rows, a_cols)),
              panels(varsift::packed_panels_doubles(rows, b_cols));
          varsift::pack_tiles(ar.data(), a_cols, rows, tiles.data());
          varsift::pack_panels(br.data(), b_cols, rows, panels.data());
          std::vector<double> a_cells;
          for (const auto &row : a) a_cells.insert(a_cells.end(), row.begin(), row.end());
          const int count = 3;
          std::vector<int> orders(static_cast<std::size_t>(rows) * count);
          for (int t = 0; t < count; ++t) {
            auto first = orders.begin() + static_cast<std::ptrdiff_t>(t) * rows;
            std::iota(first, first + rows, 0);
            std::shuffle(first, first + rows, g);
          }
          const auto products = [&](bool narrow) {
            varsift::seams::narrow_tiles = narrow;
            std::vector<double> packed(static_cast<std::size_t>(a_cols) * b_cols),
                scattered(static_cast<std::size_t>(a_cols) * count * b_cols),
                scratch(varsift::scattered_cross_doubles(a_cols, count, rows));
            varsift::fast_cross_packed(tiles.data(), a_cols, panels.data(), b_cols, rows, packed.data(), b_cols);
            varsift::scattered_cross(a_cells.data(), a_cols, orders.data(), count, panels.data(), b_cols, rows,
                                     scattered.data(), b_cols, scratch.data());
            // The rows of b moved instead: two strips of a against two panels at once.
            std::vector<double> permuted(static_cast<std::size_t>(a_cols) * count * b_cols),
                gathered(varsift::permuted_cross_doubles(b_cols, count));
            varsift::permuted_cross(tiles.data(), a_cols, br.data(), b_cols, orders.data(), count, rows, permuted.data(),
                                    static_cast<std::size_t>(b_cols) * count, gathered.data());
            varsift::seams::narrow_tiles = false;
            packed.insert(packed.end(), scattered.begin(), scattered.end());
            packed.insert(packed.end(), permuted.begin(), permuted.end());
            return packed;
          };
          const std::vector<double> wide = products(false), narrow = products(true);
          for (std::size_t k = 0; k < wide.size(); ++k)
            ASSERT_EQ(wide[k], narrow[k]) << kind_name(kind) << ", " << rows << " rows, " << a_cols << " x " << b_cols
                                          << ", cell " << k;
        }
}

// A last panel of four columns or fewer runs on half the lanes, or turned around three
// strips at a time: its cells are the doubles the same columns get inside a full panel,
// on both tile widths, with strips left over and a part-filled last one.
TEST(FastCross, ANarrowLastPanelGivesAFullPanelsDoubles) {
  std::mt19937_64 g(17);
  fixture::on_both_paths([&](const char *path) {
    for (bool narrow : {false, true})
      for (int rows : {7, 300})
        for (int a_cols : {6, 13, 41})
          for (int b_cols : {4, 17, 20, 36}) {
            const int full = (b_cols + varsift::kPanelCols - 1) / varsift::kPanelCols * varsift::kPanelCols;
            const Matrix a = table(rows, a_cols, Kind::kCancelling, g), b = table(rows, full, Kind::kCancelling, g);
            const auto ar = row_pointers(a), br = row_pointers(b);
            std::vector<double> tiles(varsift::packed_tiles_doubles(rows, a_cols)),
                panels(varsift::packed_panels_doubles(rows, full)), narrow_panels(panels.size());
            varsift::pack_tiles(ar.data(), a_cols, rows, tiles.data());
            varsift::pack_panels(br.data(), full, rows, panels.data());
            varsift::pack_panels(br.data(), b_cols, rows, narrow_panels.data());
            varsift::seams::narrow_tiles = narrow;
            std::vector<double> whole(static_cast<std::size_t>(a_cols) * full), part(static_cast<std::size_t>(a_cols) * b_cols);
            varsift::fast_cross_packed(tiles.data(), a_cols, panels.data(), full, rows, whole.data(), full);
            varsift::fast_cross_packed(tiles.data(), a_cols, narrow_panels.data(), b_cols, rows, part.data(), b_cols);
            varsift::seams::narrow_tiles = false;
            for (int i = 0; i < a_cols; ++i)
              for (int j = 0; j < b_cols; ++j)
                ASSERT_EQ(part[static_cast<std::size_t>(i) * b_cols + j], whole[static_cast<std::size_t>(i) * full + j])
                    << path << (narrow ? ", narrow" : "") << ", " << rows << " rows, " << a_cols << " x " << b_cols
                    << ", cell " << i << ", " << j;
          }
  });
}

// The basis stays orthonormal and reproduces the columns added, X_S = Q R, on columns
// that nearly cancel; a column in its span adds nothing.
TEST(GrowingBasis, OrthonormalAndReproducesTheChosenColumns) {
  std::mt19937_64 g(13);
  const int rows = 50, most = 6;
  const Matrix x = table(rows, most, Kind::kCancelling, g);
  varsift::GrowingBasis basis(rows, most + 1);
  std::vector<std::vector<double>> columns;
  for (int k = 0; k < most; ++k) {
    std::vector<double> column(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) column[static_cast<std::size_t>(r)] = x[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
    ASSERT_TRUE(basis.add(column.data())) << "column " << k;
    columns.push_back(column);
  }
  for (int k = 0; k < most; ++k)
    for (int l = 0; l < most; ++l) {
      double dot = 0;
      for (int r = 0; r < rows; ++r) dot += basis.column(k)[r] * basis.column(l)[r];
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-12) << k << ", " << l;
    }
  for (int l = 0; l < most; ++l)
    for (int r = 0; r < rows; ++r) {
      double rebuilt = 0;
      for (int k = 0; k <= l; ++k) rebuilt += basis.column(k)[r] * basis.R(k, l);
      EXPECT_NEAR(rebuilt, columns[static_cast<std::size_t>(l)][static_cast<std::size_t>(r)], 1e-9 * 1e6) << l;
    }
  // The sum of two chosen columns (of the same sign of their large common part) lies in
  // their span.
  std::vector<double> dependent(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) dependent[static_cast<std::size_t>(r)] = columns[0][static_cast<std::size_t>(r)] + columns[2][static_cast<std::size_t>(r)];
  EXPECT_FALSE(basis.add(dependent.data()));
  EXPECT_EQ(basis.size(), most);
  EXPECT_GT(basis.inverse_norm2(), 0.0);
}

// Step after step, every candidate's reference score (the doubles of the scan) lies
// within the filter's bound of its estimate wherever the filter claims a bound.
TEST(ScanFilter, TheReferenceScoreLiesWithinTheFastBound) {
  std::mt19937_64 g(14);
  struct Shape {
    int n, m, p;
    Kind kind;
  };
  const Shape shapes[] = {{40, 12, 1, Kind::kUniform},    {40, 12, 3, Kind::kUniform}, {25, 20, 2, Kind::kMagnitudes},
                          {60, 9, 2, Kind::kCancelling}, {12, 10, 1, Kind::kUniform}, {200, 30, 4, Kind::kCancelling},
                          {50, 10, 9, Kind::kUniform}};
  for (const Shape &s : shapes) {
    const Matrix xm = table(s.n, s.m, s.kind, g);
    Matrix ym = table(s.n, s.p, Kind::kUniform, g);
    // A response that depends on the candidates, and two near copies of one candidate.
    for (int r = 0; r < s.n; ++r) {
      for (int c = 0; c < s.p; ++c)
        ym[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] += xm[static_cast<std::size_t>(r)][static_cast<std::size_t>(c % s.m)];
    }
    varsift::Table x(s.n, s.m), y(s.n, s.p);
    for (int r = 1; r <= s.n; ++r) {
      for (int c = 1; c <= s.m; ++c) x[r][c] = xm[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      x[r][s.m] = x[r][1] * (1 + 1e-9) + 1e-12;  // nearly the first candidate
      for (int c = 1; c <= s.p; ++c) y[r][c] = ym[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    }
    varsift::standardise(y);
    const std::string where = std::string(kind_name(s.kind)) + ", n " + std::to_string(s.n) + ", m " +
                              std::to_string(s.m) + ", p " + std::to_string(s.p);
    const int steps = std::min(4, s.m - 1);
    varsift::WorkerPool pool(1);
    varsift::InterruptPoll poll;
    varsift::ScanFilter filter(x, y, steps + 1, pool, poll);
    varsift::CandidateScan scan(x, y, steps + 1);
    scan.reach(steps + 1);
    const varsift::ThreadScratch scratch(1, scan.scratch_doubles(steps + 1));
    varsift::WorkerPool shared_pool(3);
    const varsift::ThreadScratch shared_scratch(3, scan.scratch_doubles(steps + 1));
    std::vector<int> chosen(static_cast<std::size_t>(steps) + 2, 0);
    int bounded = 0;
    for (int step = 1; step <= steps && filter.usable(); ++step) {
      std::vector<int> candidates;
      for (int j = 1; j <= s.m; ++j)
        if (std::find(chosen.begin() + 1, chosen.begin() + step, j) == chosen.begin() + step) candidates.push_back(j);
      // Both evaluations on the same candidates, through the one signature.
      const int count = static_cast<int>(candidates.size());
      std::vector<varsift::Bounded> reference(candidates.size()), fast(candidates.size());
      varsift::StepScores(scan, step, chosen.data(), pool, scratch, poll).scores(candidates.data(), count, reference.data());
      filter.scores(candidates.data(), count, fast.data());
      // A candidate scored alone (in plain doubles, its columns shared among threads where
      // the response is wide enough) gets the double it gets in a group of four.
      for (std::size_t c = 0; c < candidates.size(); c += 3) {
        for (varsift::WorkerPool *on : {&pool, &shared_pool}) {
          varsift::Bounded alone;
          varsift::StepScores(scan, step, chosen.data(), *on, shared_scratch, poll).scores(&candidates[c], 1, &alone);
          EXPECT_EQ(std::memcmp(&alone.value, &reference[c].value, sizeof(double)), 0)
              << where << ", step " << step << ", candidate " << candidates[c] << ", threads " << on->threads();
        }
      }
      int best = 0;
      for (std::size_t c = 0; c < candidates.size(); ++c) {
        EXPECT_TRUE(reference[c].bounded && reference[c].bound == 0);
        const varsift::Bounded &e = fast[c];
        if (e.bounded) {
          ++bounded;
          EXPECT_LE(std::fabs(reference[c].value - e.value), e.bound)
              << where << ", step " << step << ", candidate " << candidates[c] << ": reference " << reference[c].value
              << ", estimate " << e.value << " +- " << e.bound;
        }
        if (reference[c].value > reference[static_cast<std::size_t>(best)].value) best = static_cast<int>(c);
      }
      // The contenders hold the reference's best candidate, and the adaptor gives the
      // reference's score to each contender.
      varsift::Vector<int> contenders;
      varsift::contenders_of(candidates.data(), fast.data(), count, contenders);
      EXPECT_NE(std::find(contenders.begin(), contenders.end(), candidates[static_cast<std::size_t>(best)]),
                contenders.end())
          << where << ", step " << step;
      std::vector<double> settled(candidates.size());
      const varsift::StepScores exact(scan, step, chosen.data(), pool, scratch, poll);
      EXPECT_EQ(varsift::settled_scores(&filter, exact, candidates.data(), count, settled.data()),
                static_cast<int>(contenders.size()));
      for (std::size_t c = 0, k = 0; c < candidates.size(); ++c) {
        const bool contender = k < contenders.size() && contenders[k] == candidates[c];
        EXPECT_EQ(settled[c], contender ? reference[c].value : 0.0) << where << ", step " << step;
        k += contender;
      }
      chosen[static_cast<std::size_t>(step)] = candidates[static_cast<std::size_t>(best)];
      filter.choose(candidates[static_cast<std::size_t>(best)], pool, poll);
    }
    EXPECT_GT(bounded, 0) << where;
  }
}

// For the same row orders, the reference's permuted F (the test's doubles) lies within
// the permutation filter's bound of its fast F wherever the filter claims a bound, and
// what reaches() decides from the fast value is what it decides from the reference's:
// on random tables, cells of spread magnitudes, nearly collinear columns, and 0/1
// columns with an integer response, whose permuted F tie with the observed one. Columns
// that nearly cancel are beyond what the filter bounds: it declines them, and the
// reference then computes every permutation.
TEST(PermutationFilter, TheReferenceFLiesWithinTheFastBound) {
  std::mt19937_64 g(15);
  struct Shape {
    int n, p, q;
    Kind kind;
    bool binary, collinear;
  };
  const Shape shapes[] = {{30, 1, 1, Kind::kUniform, false, false},    {30, 3, 2, Kind::kUniform, false, false},
                          {24, 2, 3, Kind::kCancelling, false, false}, {40, 2, 2, Kind::kMagnitudes, false, false},
                          {12, 1, 2, Kind::kUniform, true, false},     {50, 4, 4, Kind::kUniform, false, false},
                          {40, 2, 3, Kind::kUniform, false, true}};
  for (const Shape &s : shapes) {
    fixture::on_both_paths([&](const char *path) {
      Matrix x = table(s.n, s.q, s.kind, g), y = table(s.n, s.p, Kind::kUniform, g);
      std::bernoulli_distribution coin(0.5);
      for (int r = 0; r < s.n; ++r) {
        std::vector<double> &row = x[static_cast<std::size_t>(r)];
        for (int c = 0; c < s.q && s.binary; ++c) row[static_cast<std::size_t>(c)] = coin(g);
        if (s.collinear) row[static_cast<std::size_t>(s.q - 1)] = row[0] * (1 + 1e-6) + 1e-5 * row[static_cast<std::size_t>(s.q - 1)];
        for (int c = 0; c < s.p; ++c) {
          double &cell = y[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
          cell = s.binary ? std::round(3 * cell) + x[static_cast<std::size_t>(r)][0]
                          : cell + x[static_cast<std::size_t>(r)][static_cast<std::size_t>(c % s.q)];
        }
      }
      const std::string where = std::string(path) + ", " + kind_name(s.kind) + (s.binary ? " binary" : "") +
                                (s.collinear ? " collinear" : "") + ", n " +
                                std::to_string(s.n) + ", p " + std::to_string(s.p) + ", q " + std::to_string(s.q);
      fixture::ReducedModel m = fixture::reduced_model_of(x, y, true);
      const int n = s.n, q = s.q;
      varsift::WorkerPool pool(1);
      varsift::InterruptPoll poll;
      varsift::GrowingBasis basis(n, q);
      std::vector<double> column(static_cast<std::size_t>(n));
      for (int k = 1; k <= q; ++k) {
        for (int r = 1; r <= n; ++r) column[static_cast<std::size_t>(r - 1)] = m.x_full[r][k];
        ASSERT_TRUE(basis.add(column.data())) << where;
      }
      // The observed F is the reference's F of the identity order.
      std::vector<int> orders(static_cast<std::size_t>(n));
      std::iota(orders.begin(), orders.end(), 0);
      varsift::PermutationTest test{m.fit_red, m.proj_red, m.proj_full, m.x_full, m.resid_red, 0.0, 1, n, q, 0};
      std::vector<double> scratch(varsift::permutation_scratch_doubles(n, s.p, q));
      varsift::Bounded identity;
      varsift::ReferencePermutedF(test).permuted_F(orders.data(), 1, scratch.data(), &identity);
      test.f_observed = identity.value;
      const varsift::ReferencePermutedF reference(test);
      const varsift::PermutationFilter filter(basis, q - 1, nullptr, 0, m.fit_red, m.resid_red, identity.value, 1,
                                              n - q - 1, pool, poll);
      if (s.kind == Kind::kCancelling && !filter.usable()) return;
      ASSERT_TRUE(filter.usable()) << where;

      // 37 shuffles (not a multiple of the reference's four lanes) after the identity.
      const int count = 38;
      for (int t = 1; t < count; ++t) {
        std::vector<int> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), g);
        orders.insert(orders.end(), order.begin(), order.end());
      }
      std::vector<varsift::Bounded> exact(count), fast(count);
      reference.permuted_F(orders.data(), count, scratch.data(), exact.data());
      std::vector<double> fast_scratch(filter.scratch_doubles(count));
      filter.permuted_F(orders.data(), count, fast_scratch.data(), fast.data());
      int bounded = 0, ties = 0;
      for (int t = 0; t < count; ++t) {
        const varsift::Bounded &e = exact[static_cast<std::size_t>(t)], &f = fast[static_cast<std::size_t>(t)];
        EXPECT_TRUE(e.bounded && e.bound == 0) << where;
        ties += e.value == identity.value;
        if (!f.bounded) continue;
        ++bounded;
        EXPECT_LE(std::fabs(e.value - f.value), f.bound)
            << where << ", permutation " << t << ": reference " << e.value << ", fast " << f.value << " +- " << f.bound;
        const signed char verdict = varsift::reaches(f, reference.threshold());
        if (verdict >= 0) EXPECT_EQ(verdict, varsift::reaches(e, reference.threshold())) << where << ", permutation " << t;
      }
      EXPECT_EQ(exact[0].value, identity.value) << where;
      EXPECT_GE(ties, 1) << where;
      EXPECT_GT(bounded, count / 2) << where;
    });
  }
}

// Long work on the calling thread asks R about interrupts between its pieces, not only
// once it is done: the reference scan of one group of a large model (a single item of
// the scan's work) and a product made on the calling thread alone. With the seam every
// tick asks, so the questions are counted; asking changes no double.
TEST(InterruptPoll, LongWorkOnTheCallingThreadAsksBetweenItsPieces) {
  std::mt19937_64 g(31);
  std::normal_distribution<double> normal;
  const int n = 2000, q = 40, m = q + 3, p = 4;
  varsift::Table x(n, m), y(n, p);
  for (int r = 1; r <= n; ++r) {
    for (int c = 1; c <= m; ++c) x[r][c] = normal(g);
    for (int c = 1; c <= p; ++c) y[r][c] = x[r][c] + normal(g);
  }
  varsift::CandidateScan scan(x, y, q);
  scan.reach(q);
  varsift::WorkerPool pool(1);
  const varsift::ThreadScratch scratch(1, scan.scratch_doubles(q));
  std::vector<int> chosen(static_cast<std::size_t>(q) + 1, 0);
  for (int a = 1; a < q; ++a) chosen[static_cast<std::size_t>(a)] = a;
  std::vector<int> group = {q, q + 1, q + 2, q + 3};  // four candidates: one item
  std::vector<varsift::Bounded> quiet(4), asking(4);
  {
    varsift::InterruptPoll poll;
    varsift::StepScores(scan, q, chosen.data(), pool, scratch, poll).scores(group.data(), 4, quiet.data());
  }
  varsift::seams::poll_every_tick = true;
  long checks = rtest::host().interrupt_checks;
  {
    varsift::InterruptPoll poll;
    varsift::StepScores(scan, q, chosen.data(), pool, scratch, poll).scores(group.data(), 4, asking.data());
  }
  checks = rtest::host().interrupt_checks - checks;
  EXPECT_GT(checks, 1) << "a group of a model of " << q << " columns asked only once, after it was scored";
  for (int c = 0; c < 4; ++c) EXPECT_EQ(std::memcmp(&quiet[c].value, &asking[c].value, sizeof(double)), 0) << c;

  // X'X of 300 columns (several panels) on the calling thread alone.
  const int cols = 300;
  std::vector<double> cells(static_cast<std::size_t>(n) * cols), gram(static_cast<std::size_t>(cols) * cols),
      again(gram.size());
  for (double &v : cells) v = normal(g);
  const varsift::RowTable t{cells.data(), n, cols};
  varsift::seams::poll_every_tick = false;
  varsift::cross_rows(t, t, nullptr, true, gram.data(), nullptr, nullptr);
  varsift::seams::poll_every_tick = true;
  checks = rtest::host().interrupt_checks;
  {
    varsift::InterruptPoll poll;
    varsift::cross_rows(t, t, nullptr, true, again.data(), nullptr, &poll);
  }
  EXPECT_GT(rtest::host().interrupt_checks - checks, 1) << "the product asked at most once";
  EXPECT_EQ(std::memcmp(gram.data(), again.data(), gram.size() * sizeof(double)), 0);
}
