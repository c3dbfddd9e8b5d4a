#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "projection.h"
#include "r_doubles.h"
#include "tables.h"

using fixture::make;
using fixture::Rows;

namespace {

using Models = fixture::ReducedModel;

// Models fitted to a standardised response, as the driver hands them to the test.
Models models(int n, int p, int q, unsigned seed) { return fixture::reduced_model(n, p, q, seed, seed + 1, true); }

double pvalue(Models &m, double f_observed, int nperm, varsift::ConstTab proj_red = nullptr) {
  return testFreducedmodel(m.fit_red, const_cast<tab>(proj_red ? proj_red : m.proj_red.get()), m.proj_full,
                           m.resid_red, m.x_full, f_observed, 1, m.n, m.q, nperm);
}

// The partial F of the models as they stand, with the rows of resid_red in their
// current order: what every permutation sees when the shuffle is the identity.
double unpermuted_F(const Models &m) {
  const int n = m.n, p = m.p, q = m.q;
  varsift::Table y(n, p), coef(q, p), fit(n, p);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= p; ++c) y[r][c] = m.fit_red[r][c] + m.resid_red[r][c];
  double R2red = 0;
  if (q >= 2) {
    varsift::Table x_red(n, q - 1), coef_red(q - 1, p), fit_red(n, p);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c < q; ++c) x_red[r][c] = m.x_full[r][c];
    prodmatABC(m.proj_red, y, coef_red);
    prodmatABC(x_red, coef_red, fit_red);
    prodmatABC(m.proj_full, y, coef);
    prodmatABC(m.x_full, coef, fit);
    R2red = calcR2(y, fit_red);
  } else {
    prodmatABC(m.proj_full, y, coef);
    prodmatABC(m.x_full, coef, fit);
  }
  return calcF(R2red, calcR2(y, fit), 1, n, q);
}

}  // namespace

// No permutation: nothing is drawn, the residuals stay as they are, and p is 1, also
// for a negative count, where the plain formula would not give a probability.
TEST(testFreducedmodel, NoPermutationsGivePOne) {
  for (int nperm : {0, -1, -7}) {
    rtest::reset();
    auto m = models(8, 2, 2, 5);
    const auto before = fixture::fingerprint(m.resid_red);
    EXPECT_EQ(pvalue(m, 1.0, nperm), 1.0) << nperm;
    EXPECT_EQ(rtest::host().draws, 0) << nperm;
    EXPECT_EQ(fixture::fingerprint(m.resid_red), before) << nperm;
  }
}

// A source that always gives 32767 leaves every shuffle the identity, so every
// permuted F equals the unpermuted one: equality counts, and so does an observed F a few
// units in the last place above it (the same statistic rounded along another path),
// while one above it by more than the tie tolerance does not.
TEST(testFreducedmodel, EqualPermutedFCountsAsExceedance) {
  for (int q : {1, 3}) {
    rtest::reset();
    rtest::script_draws({32767});
    auto m = models(9, 2, q, 40 + q);
    const double f = unpermuted_F(m);
    const double rounded_above = std::nextafter(std::nextafter(std::nextafter(f, INFINITY), INFINITY), INFINITY);
    const double clearly_above = f + 1e-8 * std::max(1.0, std::fabs(f));
    const double just_outside = f + 2 * varsift::kTieTolerance * std::max(1.0, std::fabs(f));
    const double just_inside = f + 0.5 * varsift::kTieTolerance * std::max(1.0, std::fabs(f));
    EXPECT_EQ(pvalue(m, f, 19), 1.0) << "q = " << q;
    EXPECT_EQ(pvalue(m, rounded_above, 19), 1.0) << "q = " << q;
    EXPECT_EQ(pvalue(m, just_inside, 19), 1.0) << "q = " << q;
    EXPECT_EQ(pvalue(m, just_outside, 19), 1.0 / 20) << "q = " << q;
    EXPECT_EQ(pvalue(m, clearly_above, 19), 1.0 / 20) << "q = " << q;
  }
}

// The threshold a permuted F must reach: relative to the observed F above 1, absolute
// below, and NaN (reached by nothing) for a NaN observed F.
TEST(reaching_threshold, RelativeAboveOneAbsoluteBelow) {
  using varsift::kTieTolerance;
  using varsift::reaching_threshold;
  EXPECT_EQ(reaching_threshold(1e6), 1e6 - kTieTolerance * 1e6);
  EXPECT_EQ(reaching_threshold(3.0), 3.0 - kTieTolerance * 3.0);
  EXPECT_EQ(reaching_threshold(0.25), 0.25 - kTieTolerance);
  EXPECT_EQ(reaching_threshold(0.0), -kTieTolerance);
  EXPECT_EQ(reaching_threshold(-5.0), -5.0 - kTieTolerance * 5.0);
  EXPECT_TRUE(std::isnan(reaching_threshold(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_FALSE(std::numeric_limits<double>::infinity() < reaching_threshold(std::numeric_limits<double>::infinity()));
}

// An observed F that is not a number (a statistic that cannot be computed) has the
// p-value 1, never the smallest one; the generator still moves as for any test.
TEST(testFreducedmodel, NaNObservedFHasPValueOne) {
  auto m = models(8, 2, 2, 9);
  EXPECT_EQ(pvalue(m, std::numeric_limits<double>::quiet_NaN(), 49), 1.0);
  EXPECT_EQ(rtest::host().draws, 49 * 7);
}

// With one column there is no reduced model: projRed is never read, so a 1 x 1 table
// serves (the sanitizer build would catch a read past it) and changes nothing.
TEST(testFreducedmodel, SingleColumnNeverReadsProjRed) {
  auto m = models(10, 3, 1, 21);
  varsift::Table tiny(1, 1);
  tiny[1][1] = std::numeric_limits<double>::quiet_NaN();
  const double with_tiny = pvalue(m, 2.0, 30, tiny);
  rtest::reset();
  auto again = models(10, 3, 1, 21);
  EXPECT_EQ(pvalue(again, 2.0, 30), with_tiny);
}

// For a typical call: p is (count + 1) / (nperm + 1) within [1/(nperm+1), 1]; the
// tables it only reads are bit-for-bit unchanged; the residuals keep their rows;
// the generator moves by nperm (N - 1) draws inside one load/store bracket.
TEST(testFreducedmodel, BoundsInputsAndDraws) {
  auto m = models(12, 3, 3, 77);
  const auto fit_red = fixture::fingerprint(m.fit_red), proj_red = fixture::fingerprint(m.proj_red),
             proj_full = fixture::fingerprint(m.proj_full), x_full = fixture::fingerprint(m.x_full);
  Rows resid_before = fixture::cells(m.resid_red);
  const double p = pvalue(m, unpermuted_F(m), 99);
  EXPECT_GE(p, 1.0 / 100);
  EXPECT_LE(p, 1.0);
  EXPECT_DOUBLE_EQ(p * 100, std::round(p * 100));
  EXPECT_EQ(fixture::fingerprint(m.fit_red), fit_red);
  EXPECT_EQ(fixture::fingerprint(m.proj_red), proj_red);
  EXPECT_EQ(fixture::fingerprint(m.proj_full), proj_full);
  EXPECT_EQ(fixture::fingerprint(m.x_full), x_full);
  Rows resid_after = fixture::cells(m.resid_red);
  EXPECT_NE(resid_after, resid_before);
  std::sort(resid_before.begin(), resid_before.end());
  std::sort(resid_after.begin(), resid_after.end());
  EXPECT_EQ(resid_after, resid_before);
  EXPECT_EQ(m.resid_red[0][0], 12.0);
  EXPECT_EQ(m.resid_red[1][0], 3.0);
  EXPECT_EQ(rtest::host().draws, 99 * 11);
  EXPECT_EQ(rtest::host().rng_loads, 1);
  EXPECT_EQ(rtest::host().rng_stores, 1);
}

// One row: the shuffles draw nothing and every permutation sees the same response.
TEST(testFreducedmodel, OneRowDrawsNothing) {
  auto m = models(1, 2, 1, 3);
  pvalue(m, 0.0, 10);
  EXPECT_EQ(rtest::host().draws, 0);
}

// A variable that explains most of the response is never beaten by a permutation of
// the residuals; one with nothing to add is beaten about half the time or more.
TEST(testFreducedmodel, StrongAndNullEffects) {
  auto strong = models(30, 1, 1, 1);
  // Make the response the column itself plus a little noise.
  for (int r = 1; r <= 30; ++r) strong.resid_red[r][1] = strong.x_full[r][1] + 0.01 * std::sin(r);
  EXPECT_EQ(pvalue(strong, unpermuted_F(strong), 199), 1.0 / 200);
  auto null = models(30, 1, 1, 2);
  EXPECT_GT(pvalue(null, 0.0, 199), 0.99);  // F = 0 is reached by every permutation
}
