#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fixtures.h"
#include "lapack_double.h"
#include "projection.h"
#include "r_doubles.h"
#include "varsift.h"

using fixture::Rows;

namespace {

constexpr double kUnwritten = -7.0;

struct Params {
  int nperm = 19;
  int K = 100;
  double R2thresh = 2, adjR2thresh = 2, R2more = -1;
  int dfextra = 0;
  double alpha = 1;
};

struct Outcome {
  std::vector<double> pvalue, Fvalue, R2cum, adjR2cum;
  std::vector<int> order;
  std::string console;
};

std::vector<double> row_after_row(const Rows &t) {
  std::vector<double> flat;
  for (const auto &row : t) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Calls the entry point the way R's .C does, with every output cell pre-set to a
// value the driver never writes, so untouched cells show.
constexpr int kFromData = std::numeric_limits<int>::min();

Outcome run(const Rows &x, const Rows &y, const Params &k, int n = kFromData, int m = kFromData,
            int p = kFromData) {
  if (n == kFromData) n = static_cast<int>(x.size());
  if (m == kFromData) m = static_cast<int>(x.empty() ? 0 : x[0].size());
  if (p == kFromData) p = static_cast<int>(y[0].size());
  std::vector<double> xs = row_after_row(x), ys = row_after_row(y);
  const std::size_t cells = std::max(m, 4);
  Outcome r{std::vector<double>(cells, kUnwritten), std::vector<double>(cells, kUnwritten),
        std::vector<double>(cells, kUnwritten), std::vector<double>(cells, kUnwritten),
        std::vector<int>(cells, -7), ""};
  Params c = k;
  forwardsel(xs.data(), ys.data(), &n, &m, &p, r.pvalue.data(), r.order.data(), r.Fvalue.data(), &c.nperm,
             r.R2cum.data(), r.adjR2cum.data(), &c.K, &c.R2thresh, &c.adjR2thresh, &c.R2more, &c.dfextra,
             &c.alpha);
  r.console = rtest::host().console;
  return r;
}

std::string format(const char *fmt, double a, double b, double c) {
  char line[512];
  std::snprintf(line, sizeof line, fmt, a, b, c);
  return line;
}

std::string testing_lines(int steps) {
  std::string lines;
  for (int i = 1; i <= steps; ++i) lines += "Testing variable " + std::to_string(i) + "\n";
  return lines;
}

// Twelve rows, four variables; the response follows variable 2 strongly and
// variable 4 weakly, so the order of choice is 2, 4, then the others.
struct Data {
  Rows x, y;
};

Data twelve_rows(int responses = 1) {
  Data d{fixture::random_rows(12, 4, 2024), {}};
  const Rows noise = fixture::random_rows(12, responses, 99);
  for (int r = 0; r < 12; ++r) {
    std::vector<double> row;
    for (int c = 0; c < responses; ++c) row.push_back(3 * d.x[r][1] + (c + 1) * d.x[r][3] + 0.3 * noise[r][c]);
    d.y.push_back(row);
  }
  return d;
}

const char *const kRowsMinusOne =
    "Procedure stopped: number of variables included equals number of rows minus one. All is explained ! Redo "
    "your analysis with other parameters.\n";

double squared_correlation(const Rows &x, int col, const Rows &y) {
  const double n = x.size();
  double mx = 0, my = 0;
  for (std::size_t r = 0; r < x.size(); ++r) mx += x[r][col] / n, my += y[r][0] / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t r = 0; r < x.size(); ++r) {
    sxy += (x[r][col] - mx) * (y[r][0] - my);
    sxx += (x[r][col] - mx) * (x[r][col] - mx);
    syy += (y[r][0] - my) * (y[r][0] - my);
  }
  return sxy * sxy / (sxx * syy);
}

}  // namespace

// Rules that end the selection before any step, each with its one line.
TEST(forwardsel, StopsBeforeTheFirstStep) {
  const Data d = twelve_rows();
  struct Case { const char *name; Params k; int n; std::string console; };
  Params negative_R2, no_K, negative_adj;
  negative_R2.R2thresh = -1;
  no_K.K = 0;
  negative_adj.adjR2thresh = -0.5;
  const Case cases[] = {
      {"R2thresh below 0", negative_R2, 12,
       "Procedure stopped (R2thresh criteria) R2cum = 0.000000 with 0 variables (superior to -1.000000)\n"},
      {"K of 0", no_K, 12, "Procedure stopped (K criteria)\n"},
      {"adjR2thresh below 0", negative_adj, 12,
       "Procedure stopped (adjR2thresh criteria) adjR2cum = 0.000000 with 0 variables (superior to -0.500000)\n"},
      {"one row", Params{}, 1, kRowsMinusOne},
  };
  for (const auto &c : cases) {
    rtest::reset();
    const Outcome r = run(d.x, d.y, c.k, c.n);
    EXPECT_EQ(r.console, c.console) << c.name;
    EXPECT_EQ(r.order[0], -7) << c.name;
    EXPECT_EQ(r.R2cum[0], kUnwritten) << c.name;
  }
}

TEST(forwardsel, NoVariablesIsASilentEnd) {
  const Data d = twelve_rows();
  const Outcome r = run({}, d.y, Params{}, 12, 0, 1);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.order[0], -7);
}

// Rules tested after a step, in their order, with the lines of the closing report.
TEST(forwardsel, StopsAfterAStep) {
  const Data d = twelve_rows();
  struct Case { const char *name; Params k; int steps; std::vector<std::string> stop_lines; };
  Params k1, k1_r2, all, all_k4;
  k1.K = 1;
  k1_r2.K = 1;
  k1_r2.R2thresh = 0.1;
  all_k4.K = 4;
  const Case cases[] = {
      {"K of 1", k1, 1, {"Procedure stopped (K criteria)\n"}},
      {"K and R2thresh on the same step, K first", k1_r2, 1,
       {"Procedure stopped (K criteria)\n",
        "Procedure stopped (R2thresh criteria) R2cum = %f with 1 variables (superior to 0.100000)\n"}},
      {"every variable chosen", all, 4, {}},
      {"every variable chosen with K = m prints no K line", all_k4, 4, {}},
  };
  for (const auto &c : cases) {
    rtest::reset();
    const Outcome r = run(d.x, d.y, c.k);
    std::string expected = testing_lines(c.steps);
    for (const auto &line : c.stop_lines) expected += format(line.c_str(), r.R2cum[c.steps - 1], 0, 0);
    EXPECT_EQ(r.console, expected) << c.name;
    for (int i = 0; i < c.steps; ++i) EXPECT_GE(r.order[i], 1) << c.name;
    if (c.steps < 4) {
      EXPECT_EQ(r.order[c.steps], -7) << c.name;
    }
  }
}

// The chosen variables follow the response, and step 1's R squared is the squared
// correlation of the response with the chosen column.
TEST(forwardsel, ChoosesByRSquared) {
  const Data d = twelve_rows();
  const Outcome r = run(d.x, d.y, Params{});
  EXPECT_EQ(std::vector<int>(r.order.begin(), r.order.begin() + 2), (std::vector<int>{2, 4}));
  EXPECT_NEAR(r.R2cum[0], squared_correlation(d.x, 1, d.y), 1e-12);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_DOUBLE_EQ(r.adjR2cum[i - 1], 1 - (1 - r.R2cum[i - 1]) * 11 / (11.0 - i));
    const double previous = i == 1 ? 0 : r.R2cum[i - 2];
    EXPECT_DOUBLE_EQ(r.Fvalue[i - 1], (r.R2cum[i - 1] - previous) / ((1 - r.R2cum[i - 1]) / (12.0 - i - 1)));
    EXPECT_GE(r.pvalue[i - 1], 1.0 / 20);
    EXPECT_LE(r.pvalue[i - 1], 1.0);
  }
  EXPECT_EQ(r.pvalue[0], 1.0 / 20);  // variable 2 is far beyond what permutations reach
  EXPECT_EQ(rtest::host().draws, 4 * 19 * 11);
}

// dfextra enters the residual degrees of freedom of F only.
TEST(forwardsel, DfextraEntersOnlyF) {
  const Data d = twelve_rows();
  Params k;
  k.dfextra = 2;
  const Outcome plain = run(d.x, d.y, Params{});
  rtest::reset();
  const Outcome extra = run(d.x, d.y, k);
  EXPECT_EQ(extra.R2cum, plain.R2cum);
  EXPECT_EQ(extra.adjR2cum, plain.adjR2cum);
  EXPECT_DOUBLE_EQ(extra.Fvalue[0], plain.R2cum[0] / ((1 - plain.R2cum[0]) / (12.0 - 1 - 2 - 1)));
}

// The gain rule ends step 2 before anything of it is recorded.
TEST(forwardsel, GainRuleEndsTheStepUnrecorded) {
  const Data d = twelve_rows();
  Params two;
  two.K = 2;
  const Outcome both = run(d.x, d.y, two);
  const double gain = both.R2cum[1] - both.R2cum[0];
  rtest::reset();
  Params k;
  k.R2more = gain + 0.01;
  const Outcome r = run(d.x, d.y, k);
  EXPECT_EQ(r.console, testing_lines(2) + "Procedure stopped (R2more criteria): variable 2 explains only " +
                           format("%f", gain, 0, 0) + " of the variance.\n");
  EXPECT_EQ(r.order[0], 2);
  EXPECT_EQ(r.order[1], -7);
  EXPECT_EQ(r.R2cum[1], kUnwritten);
  EXPECT_EQ(r.pvalue[1], kUnwritten);
}

// The alpha rule keeps the step's values but sets its order cell back to 0; with no
// permutation every p-value is 1.
TEST(forwardsel, AlphaRuleClearsTheOrderCell) {
  const Data d = twelve_rows();
  Params k;
  k.nperm = 0;
  k.alpha = 0.05;
  const Outcome r = run(d.x, d.y, k);
  EXPECT_EQ(r.console, testing_lines(1) +
                           "Procedure stopped (alpha criteria): pvalue for variable 1 is 1.000000 (superior to "
                           "0.050000)\n");
  EXPECT_EQ(r.order[0], 0);
  EXPECT_EQ(r.pvalue[0], 1.0);
  EXPECT_NE(r.R2cum[0], kUnwritten);
  EXPECT_NE(r.adjR2cum[0], kUnwritten);
  EXPECT_NE(r.Fvalue[0], kUnwritten);
  EXPECT_EQ(r.order[1], -7);
  EXPECT_EQ(rtest::host().draws, 0);
}

// Four rows: the third step has n - i - 1 = 0, so its adjusted R squared is -inf, and
// the closing report says so.
TEST(forwardsel, RowsMinusOneStep) {
  Data d = twelve_rows(2);
  d.x.resize(4);
  d.y.resize(4);
  const Outcome r = run(d.x, d.y, Params{});
  EXPECT_EQ(r.console, testing_lines(3) + kRowsMinusOne);
  EXPECT_LT(r.R2cum[2], 1.0);
  EXPECT_EQ(r.adjR2cum[2], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.order[3], -7);
}

// A response constant over the whole table gives nothing to explain: the first step
// ends at once, with nothing recorded and no further line.
TEST(forwardsel, NothingToExplainEndsSilently) {
  const Data d = twelve_rows();
  const Rows constant(12, std::vector<double>{4.0, 4.0});
  const Outcome r = run(d.x, constant, Params{});
  EXPECT_EQ(r.console, testing_lines(1));
  EXPECT_EQ(r.order[0], -7);
  EXPECT_EQ(r.R2cum[0], kUnwritten);
}

// The response is standardised before the first candidate, so the first column has no
// special place: with a response far from mean 0, moving the chosen column to the
// front changes neither the choice nor its R squared.
TEST(forwardsel, ColumnOrderDoesNotMatter) {
  Data d = twelve_rows(2);
  for (auto &row : d.y)
    for (double &cell : row) cell = 50 + 10 * cell;
  const Outcome original = run(d.x, d.y, Params{});
  Rows moved = d.x;
  for (auto &row : moved) std::swap(row[0], row[1]);  // variable 2 now stands first
  rtest::reset();
  const Outcome front = run(moved, d.y, Params{});
  EXPECT_EQ(original.order[0], 2);
  EXPECT_EQ(front.order[0], 1);
  EXPECT_NEAR(front.R2cum[0], original.R2cum[0], 1e-12);
  EXPECT_EQ(front.order[1], original.order[1]);
  EXPECT_NEAR(front.R2cum[1], original.R2cum[1], 1e-12);
}

// The caller's arrays are only read, and a second call on the same data with the same
// draws gives the same doubles.
TEST(forwardsel, InputsUnchangedAndDeterministic) {
  const Data d = twelve_rows(3);
  std::vector<double> xs = row_after_row(d.x), ys = row_after_row(d.y);
  const Outcome first = run(d.x, d.y, Params{});
  EXPECT_EQ(row_after_row(d.x), xs);
  rtest::reset();
  const Outcome second = run(d.x, d.y, Params{});
  EXPECT_EQ(first.pvalue, second.pvalue);
  EXPECT_EQ(first.R2cum, second.R2cum);
  EXPECT_EQ(first.Fvalue, second.Fvalue);
  EXPECT_EQ(rtest::host().rng_loads, 1);
  EXPECT_EQ(rtest::host().rng_stores, 1);
}

// Dimensions the library cannot hold are refused before anything is allocated,
// printed or written.
TEST(forwardsel, BadDimensionsRaiseAnError) {
  const Data d = twelve_rows();
  struct Case { int n, m, p; const char *message; };
  const Case cases[] = {
      {0, 4, 1, "forwardsel: nrow must be at least 1, not 0"},
      {12, -1, 1, "forwardsel: nvar must be at least 0, not -1"},
      {12, 4, 0, "forwardsel: nresp must be at least 1, not 0"},
  };
  for (const auto &c : cases) {
    rtest::reset();
    try {
      run(d.x, d.y, Params{}, c.n, c.m, c.p);
      ADD_FAILURE() << c.message;
    } catch (const rtest::RError &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(rtest::host().console, "");
    EXPECT_EQ(varsift::seams::allocations_made.load(), 0);
  }
}

// A failure deep inside (the decomposition, an interrupt, an error R raises while it is
// asked about interrupts) reaches R after every table is released (the sanitizer build
// checks), with the generator state stored back: a failure of the library's as an R
// error, R's own conditions as themselves.
TEST(forwardsel, FailuresUnwindToR) {
  const Data d{fixture::random_rows(200, 4, 1), fixture::random_rows(200, 3, 2)};
  struct Case {
    const char *name;
    int svd_status;
    long interrupt_check, error_check;
    const char *message, *raised;
    int signalled;
  };
  const Case cases[] = {
      {"decomposition", 2, 0, 0, "forwardsel: the singular value decomposition failed (LAPACK dgesvd INFO = 2)", "",
       0},
      {"interrupt", 0, 1, 0, "interrupt", "interrupt", 1},
      {"time limit", 0, 0, 2, "reached elapsed time limit", "error", 0},
  };
  for (const auto &c : cases) {
    rtest::reset();
    rtest::fail_decomposition(c.svd_status != 0 ? 1 : 0, c.svd_status);
    rtest::interrupt_at_check(c.interrupt_check);
    rtest::error_at_check(c.error_check, "reached elapsed time limit");
    Params k;
    k.nperm = 20000;  // enough work to reach an interrupt check
    try {
      run(d.x, d.y, k);
      ADD_FAILURE() << c.name;
    } catch (const rtest::RError &e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    EXPECT_EQ(rtest::host().raised, c.raised) << c.name;
    // An interrupt is offered to the caller's handlers before it ends the evaluation.
    EXPECT_EQ(rtest::host().signalled, c.signalled) << c.name;
    EXPECT_EQ(rtest::host().rng_loads, 1) << c.name;
    EXPECT_EQ(rtest::host().rng_stores, 1) << c.name;
  }
}
