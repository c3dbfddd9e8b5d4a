// The driver under the package's rules: terms of several columns, the outcome record,
// and the rule that a step adding no rank is never accepted nor tested.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures.h"
#include "r_doubles.h"
#include "selection.h"

using fixture::Rows;

namespace {

struct Selected {
  std::vector<double> pvalue, Fvalue, R2cum, adjR2cum;
  std::vector<int> order, df;
  varsift::SelectionOutcome outcome;
  std::string console;
  long draws = 0;
};

// The cells of t row after row, or column after column as R holds a table.
std::vector<double> flat(const Rows &t, varsift::Layout layout = varsift::Layout::kRowAfterRow) {
  std::vector<double> out;
  if (layout == varsift::Layout::kRowAfterRow) {
    for (const auto &row : t) out.insert(out.end(), row.begin(), row.end());
    return out;
  }
  for (std::size_t c = 0; c < t[0].size(); ++c)
    for (const auto &row : t) out.push_back(row[c]);
  return out;
}

Selected select(const Rows &x, const Rows &y, std::vector<int> starts, double alpha, bool verbose, int nperm = 19,
                varsift::Layout layout = varsift::Layout::kRowAfterRow) {
  rtest::reset();
  rtest::seed_draws(5);
  const int n = static_cast<int>(x.size()), m = static_cast<int>(x[0].size()), p = static_cast<int>(y[0].size());
  std::vector<double> xs = flat(x, layout), ys = flat(y, layout);
  Selected r{std::vector<double>(m), std::vector<double>(m), std::vector<double>(m), std::vector<double>(m),
        std::vector<int>(m), std::vector<int>(m), {}, "", 0};
  varsift::PackageRules rules;
  if (!starts.empty()) {
    rules.term_starts = starts.data();
    rules.terms = static_cast<int>(starts.size()) - 1;
  }
  rules.verbose = verbose;
  varsift::SelectionInput in{xs.data(), ys.data(), n, m, p, nperm, m, 2.0, 2.0, 0.0, 0, alpha};
  in.rules = &rules;
  in.layout = layout;
  varsift::guarded("forwardsel", [&] {
    varsift::run_selection(in, varsift::SelectionOutput{r.pvalue.data(), r.order.data(), r.Fvalue.data(),
                                                        r.R2cum.data(), r.adjR2cum.data(), r.df.data(), &r.outcome},
                          varsift::host::thread_count());
  });
  r.console = rtest::host().console;
  r.draws = rtest::host().draws;
  return r;
}

// Columns: a strong predictor, a two-column term, and a copy of the predictor.
Rows table_with_copy(int n) {
  Rows x = fixture::random_rows(n, 3, 21);
  for (auto &row : x) row.push_back(row[0]);
  return x;
}

Rows response_of(const Rows &x) {
  Rows noise = fixture::random_rows(static_cast<int>(x.size()), 1, 22);
  Rows y;
  for (std::size_t r = 0; r < x.size(); ++r) y.push_back({2 * x[r][0] + 0.7 * x[r][1] + noise[r][0]});
  return y;
}

}  // namespace

TEST(Outcome, TheAlphaRuleRecordsItsStepAndLines) {
  const Rows x = fixture::random_rows(30, 4, 31);
  Rows y = fixture::random_rows(30, 1, 32);
  for (std::size_t r = 0; r < y.size(); ++r) y[r][0] += 3 * x[r][2];
  const Selected quiet = select(x, y, {}, 0.05, false);
  const Selected loud = select(x, y, {}, 0.05, true);
  ASSERT_TRUE(quiet.outcome.rules & varsift::SelectionOutcome::kAlpha);
  EXPECT_EQ(quiet.outcome.accepted, 1);
  EXPECT_EQ(quiet.order[0], 3);
  const auto &tried = quiet.outcome.tried;
  EXPECT_GT(tried.term, 0);
  EXPECT_NE(tried.term, 3);
  EXPECT_GT(tried.pvalue, 0.05);
  EXPECT_EQ(tried.pvalue, quiet.pvalue[1]);
  EXPECT_EQ(tried.df, 1);
  ASSERT_EQ(quiet.outcome.lines.size(), 1u);
  EXPECT_EQ(quiet.outcome.lines[0].rfind("Procedure stopped (alpha criteria): pvalue for variable 2", 0), 0u);
  // The console carries the progress and the same stop line only when asked to; the
  // draws are the same either way.
  EXPECT_EQ(quiet.console, "");
  EXPECT_EQ(loud.console, "Testing variable 1\nTesting variable 2\n" + quiet.outcome.lines[0] + "\n");
  EXPECT_EQ(quiet.draws, loud.draws);
}

TEST(Outcome, AStepThatAddsNoRankIsNeitherAcceptedNorTested) {
  const Rows x = table_with_copy(25);
  const Rows y = response_of(x);
  // Terms: {0}, {1, 2}, {3}; the copy of column 0 adds nothing once column 0 is in.
  const Selected r = select(x, y, {0, 1, 3, 4}, 1.0, false);
  ASSERT_EQ(r.outcome.rules, varsift::SelectionOutcome::kDf);
  EXPECT_EQ(r.outcome.accepted, 2);
  EXPECT_EQ(r.order[0], 1);
  EXPECT_EQ(r.order[1], 2);
  EXPECT_EQ(r.df[0], 1);
  EXPECT_EQ(r.df[1], 2);
  EXPECT_EQ(r.outcome.tried.term, 3);
  EXPECT_EQ(r.outcome.tried.df, 0);
  EXPECT_TRUE(std::isnan(r.outcome.tried.F));
  EXPECT_TRUE(std::isnan(r.outcome.tried.pvalue));
  // Two tests drew their row orders; the refused step drew none.
  Rows without_copy = x;
  for (auto &row : without_copy) row.pop_back();
  const Selected two = select(without_copy, y, {0, 1, 3}, 1.0, false);
  EXPECT_EQ(two.outcome.rules, varsift::SelectionOutcome::kAll);
  EXPECT_EQ(r.draws, two.draws);
  EXPECT_EQ(r.pvalue[1], two.pvalue[1]);
}

TEST(Outcome, TermsAreScoredByTheAdjustedRSquaredOfTheirRank) {
  // A term of many columns of noise explains more in R squared than a single useful
  // column, but less once its degrees of freedom are counted.
  const int n = 30;
  Rows x = fixture::random_rows(n, 9, 41);
  Rows y = fixture::random_rows(n, 1, 42);
  for (int r = 0; r < n; ++r) y[r][0] = 0.45 * x[r][0] + y[r][0];
  const Selected by_terms = select(x, y, {0, 1, 9}, 1.0, false, 9);
  ASSERT_GE(by_terms.outcome.accepted, 1);
  EXPECT_EQ(by_terms.order[0], 1);
  EXPECT_EQ(by_terms.df[0], 1);
  if (by_terms.outcome.accepted == 2) EXPECT_EQ(by_terms.df[1], 8);
  // The adjusted R squared recorded is 1 - (1 - R2)(n - 1) / (n - k - 1) for the rank k.
  for (int s = 0; s < by_terms.outcome.accepted; ++s) {
    int k = 0;
    for (int t = 0; t <= s; ++t) k += by_terms.df[t];
    EXPECT_NEAR(by_terms.adjR2cum[s], 1 - (1 - by_terms.R2cum[s]) * (n - 1) / (n - k - 1.0), 1e-14);
  }
}

// The widest model the tables are sized for, worked by hand: k columns, at most n - 1,
// when every column is a candidate; the k widest terms, at most n - 2 columns and one
// term more, when terms have several columns.
TEST(widest_model, TheWidestCandidatesUpToTheRows) {
  struct Case {
    const char *name;
    std::vector<int> starts;  // empty: every column a candidate
    int m, steps, n, columns;
  };
  const Case cases[] = {
      {"columns, fewer steps than columns", {}, 5, 3, 10, 3},
      {"columns, more steps than columns", {}, 5, 9, 10, 5},
      {"columns, up to n - 1", {}, 5, 9, 4, 3},
      {"terms of 1, 2 and 3 columns, one step", {0, 1, 3, 6}, 6, 1, 10, 3},
      {"two steps: the two widest", {0, 1, 3, 6}, 6, 2, 10, 5},
      {"every term", {0, 1, 3, 6}, 6, 3, 10, 6},
      {"more steps than terms", {0, 1, 3, 6}, 6, 5, 10, 6},
      {"n - 2 columns and the widest term", {0, 1, 3, 6}, 6, 3, 4, 5},
      {"exactly reached", {0, 1, 3, 6}, 6, 3, 5, 6},
  };
  for (const Case &c : cases) {
    std::vector<int> starts = c.starts;
    varsift::PackageRules rules;
    if (!starts.empty()) {
      rules.term_starts = starts.data();
      rules.terms = static_cast<int>(starts.size()) - 1;
    }
    EXPECT_EQ(varsift::widest_model(c.m, &rules, c.steps, c.n), c.columns) << c.name;
    if (starts.empty()) EXPECT_EQ(varsift::widest_model(c.m, nullptr, c.steps, c.n), c.columns) << c.name;
  }
}

TEST(Outcome, TablesColumnAfterColumnSelectAsTheSameTablesRowAfterRow) {
  // Shapes whose rows do not fill the driver's blocks of eight, one to several response
  // columns, columns alone and terms of several columns: every output the same double,
  // the same console and the same draws.
  struct Shape {
    int n, m, p;
    std::vector<int> starts;
  };
  const std::vector<Shape> shapes = {{9, 3, 1, {}}, {17, 5, 3, {}}, {40, 6, 2, {0, 1, 3, 6}}, {64, 8, 4, {}}};
  for (const Shape &shape : shapes) {
    const Rows x = fixture::random_rows(shape.n, shape.m, 51);
    Rows y = fixture::random_rows(shape.n, shape.p, 52);
    for (int r = 0; r < shape.n; ++r) y[r][0] += 2 * x[r][shape.m - 1] - x[r][0];
    const Selected by_rows = select(x, y, shape.starts, 1.0, true, 19);
    const Selected by_columns = select(x, y, shape.starts, 1.0, true, 19, varsift::Layout::kColumnAfterColumn);
    const std::string info = "n = " + std::to_string(shape.n) + ", m = " + std::to_string(shape.m);
    ASSERT_GE(by_rows.outcome.accepted, 1) << info;
    EXPECT_EQ(by_columns.outcome.accepted, by_rows.outcome.accepted) << info;
    EXPECT_EQ(by_columns.outcome.rules, by_rows.outcome.rules) << info;
    EXPECT_EQ(by_columns.order, by_rows.order) << info;
    EXPECT_EQ(by_columns.df, by_rows.df) << info;
    EXPECT_EQ(by_columns.R2cum, by_rows.R2cum) << info;
    EXPECT_EQ(by_columns.adjR2cum, by_rows.adjR2cum) << info;
    EXPECT_EQ(by_columns.Fvalue, by_rows.Fvalue) << info;
    EXPECT_EQ(by_columns.pvalue, by_rows.pvalue) << info;
    EXPECT_EQ(by_columns.console, by_rows.console) << info;
    EXPECT_EQ(by_columns.draws, by_rows.draws) << info;
  }
}
