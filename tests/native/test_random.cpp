#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "fixtures.h"
#include "mersenne.h"
#include "r_doubles.h"
#include "tables.h"

using fixture::make;
using fixture::Rows;

namespace {
const Rows kFive = {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}};
}

TEST(alea, EndsOfTheRangeAreExact) {
  rtest::script_draws({0, 32767, 16384});
  EXPECT_EQ(alea(), 0.0);
  EXPECT_EQ(alea(), 1.0);
  EXPECT_EQ(alea(), 16384 / 32767.0);
  // Each exported call brackets R's generator state.
  EXPECT_EQ(rtest::host().rng_loads, 3);
  EXPECT_EQ(rtest::host().rng_stores, 3);
}

// A uniform u of R maps to floor(u * 32768); a u of 1 would give 32768 and is folded
// back onto 32767, so alea never exceeds 1.
TEST(alea, UniformOfOneFoldsOntoTheTopDraw) {
  rtest::script_draws({32768});
  EXPECT_EQ(varsift::draw_int15(), 32767);
  EXPECT_EQ(alea(), 1.0);
}

TEST(aleapermutmat, ScriptedSourcesAndDrawCounts) {
  struct Case { const char *name; std::vector<int> draws; Rows expected; };
  const Case cases[] = {
      // Always 0: j = 1 for every i, a rotation by one row.
      {"always 0", {0}, {{2, 20}, {3, 30}, {4, 40}, {5, 50}, {1, 10}}},
      // Always 32767: u * i + 1 = i + 1 is folded onto i, so nothing moves.
      {"always 32767", {32767}, kFive},
  };
  for (const auto &c : cases) {
    rtest::reset();
    rtest::script_draws(c.draws);
    auto t = make(kFive);
    aleapermutmat(t);
    EXPECT_EQ(fixture::cells(t), c.expected) << c.name;
    EXPECT_EQ(rtest::host().draws, 4) << c.name;
    EXPECT_EQ(t[0][0], 5.0);
    EXPECT_EQ(t[1][0], 2.0);  // the column count stays in row 1 whatever moved there
  }
}

TEST(aleapermutmat, OneRowDrawsNothingAndNoColumnsStillDraw) {
  auto one = make({{7, 8}});
  aleapermutmat(one);
  EXPECT_EQ(rtest::host().draws, 0);
  EXPECT_EQ(fixture::cells(one), (Rows{{7, 8}}));

  auto no_columns = make({{}, {}, {}, {}}, 0);
  aleapermutmat(no_columns);
  EXPECT_EQ(rtest::host().draws, 3);
}

// Whatever the draws, the rows come out whole, each once, in some order.
TEST(aleapermutmat, RowsMoveWholeAndArePermuted) {
  auto t = make(fixture::random_rows(40, 3, 7));
  Rows before = fixture::cells(t);
  for (int round = 0; round < 20; ++round) aleapermutmat(t);
  Rows after = fixture::cells(t);
  EXPECT_NE(after, before);
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

// Every position is reached: over many shuffles of three rows, all six orders occur
// with about equal frequency.
TEST(aleapermutmat, AllOrdersEquallyLikely) {
  std::map<Rows, int> seen;
  const int rounds = 6000;
  for (int round = 0; round < rounds; ++round) {
    auto t = make({{1}, {2}, {3}});
    aleapermutmat(t);
    ++seen[fixture::cells(t)];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto &entry : seen) EXPECT_NEAR(entry.second, rounds / 6.0, 150);  // about 4.5 sd
}

// The library's copy of R's Mersenne-Twister against the standard generator, an
// independent implementation: from the state of init_genrand(5489) (std::mt19937's
// default seed), the same 32-bit outputs over 10^5 draws, that is over 160 refills of
// the 624 words, scaled by 2^-32 as R's unif_rand() scales them.
TEST(MersenneTwister, TheStandardGeneratorsOutputsFromTheSameState) {
  std::vector<int> seed(varsift::MersenneTwister::kSeedWords);
  std::uint32_t word = 5489;
  seed[0] = varsift::MersenneTwister::kWords;  // every word used: the next draw refills
  for (int i = 0; i < varsift::MersenneTwister::kWords; ++i) {
    seed[static_cast<std::size_t>(i) + 1] = static_cast<int>(word);
    word = 1812433253U * (word ^ (word >> 30)) + static_cast<std::uint32_t>(i + 1);
  }
  varsift::MersenneTwister generator;
  generator.load(seed.data());
  std::mt19937 standard(5489);
  for (int k = 0; k < 100000; ++k) {
    const std::uint32_t expected = standard();
    const double u = generator.uniform();
    ASSERT_EQ(u, expected == 0 ? 0.5 * 2.328306437080797e-10 : expected * 2.3283064365386963e-10) << "draw " << k;
  }
  // The state written back continues the same sequence, and batches change nothing.
  std::vector<int> stored(seed.size());
  generator.store(stored.data());
  varsift::MersenneTwister again;
  again.load(stored.data());
  std::vector<double> batch(1000);
  again.uniforms(batch.data(), 1000);
  for (double u : batch) EXPECT_EQ(u, standard() * 2.3283064365386963e-10);
}


// The global test's shuffle takes the words and makes the swaps of index() called for
// each row in turn: the same orders and the same state after, for bounds on both sides
// of 2^15, shuffles that end inside a run of words and across refills, on both paths.
TEST(MersenneTwister, ShuffleByRejectionIsIndexForEachRow) {
  std::vector<int> seed(varsift::MersenneTwister::kSeedWords);
  std::mt19937 words(2027);
  seed[0] = 600;  // a refill within the first shuffle
  for (int i = 1; i < varsift::MersenneTwister::kSeedWords; ++i) seed[static_cast<std::size_t>(i)] = static_cast<int>(words());
  fixture::on_both_paths([&](const char *path) {
    varsift::MersenneTwister fast, plain;
    fast.load(seed.data());
    plain.load(seed.data());
    for (int n : {1, 2, 3, 7, 64, 65, 1000, 32768, 32769, 40000, 5, 5, 5, 2}) {
      std::vector<int> ours(static_cast<std::size_t>(n)), expected(ours.size());
      for (int r = 0; r < n; ++r) ours[static_cast<std::size_t>(r)] = expected[static_cast<std::size_t>(r)] = r;
      fast.shuffle_by_rejection(ours.data(), n);
      for (int i = n - 1; i >= 1; --i) std::swap(expected[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(plain.index(i + 1, true))]);
      ASSERT_EQ(ours, expected) << path << ", " << n << " rows";
      std::vector<int> fast_state(seed.size()), plain_state(seed.size());
      fast.store(fast_state.data());
      plain.store(plain_state.data());
      ASSERT_EQ(fast_state, plain_state) << path << ", " << n << " rows";
    }
  });
}
