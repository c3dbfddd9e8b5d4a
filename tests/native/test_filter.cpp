// The filters against the reference arithmetic, bit for bit: a corpus of random and
// adversarial data (ties and duplicated columns, exact and near collinearity, binary and
// integer data whose permuted F values tie the observed one, more candidates or responses
// than rows, a handful of rows, values near 1e-300 and 1e300, constant columns), each
// selected by the reference alone and by the filters on both kernel paths and at 1, 3
// and 8 threads, with free and restricted permutations. Every output, console line and
// draw must agree; and with the bounds narrowed to nothing the corpus must not, which
// shows that the reference's verdicts are what keep the doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter.h"
#include "orders.h"
#include "r_doubles.h"
#include "selection.h"
#include "tables.h"

namespace {

using Rows = std::vector<std::vector<double>>;

struct Outputs {
  std::vector<double> pvalue, Fvalue, R2cum, adjR2cum;
  std::vector<int> order;
  std::string console, error;
  long draws = 0;
};

std::string hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Where the first difference between two runs lies, or "".
std::string difference(const Outputs &a, const Outputs &b) {
  if (a.error != b.error) return "error: " + a.error + " / " + b.error;
  if (a.console != b.console) return "console";
  if (a.draws != b.draws) return "draws " + std::to_string(a.draws) + " / " + std::to_string(b.draws);
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    const std::string at = " at cell " + std::to_string(i);
    if (a.order[i] != b.order[i]) return "order" + at;
    if (hex(a.R2cum[i]) != hex(b.R2cum[i])) return "R2cum" + at;
    if (hex(a.adjR2cum[i]) != hex(b.adjR2cum[i])) return "adjR2cum" + at;
    if (hex(a.Fvalue[i]) != hex(b.Fvalue[i])) return "Fvalue" + at;
    if (hex(a.pvalue[i]) != hex(b.pvalue[i])) return "pvalue " + hex(a.pvalue[i]) + " / " + hex(b.pvalue[i]) + at;
  }
  return "";
}

struct Case {
  std::string name;
  Rows x, y;
  int nperm = 49, K = 100;
  double alpha = 1, R2more = -1;
  bool design = false;  // restricted permutations: within blocks of four rows
};

// One selection: the exported entry point, or (for a design) the internal one that takes
// row orders.
Outputs select(const Case &c, bool reference, int threads, bool portable, double bound_scale = 1,
               double tie_scale = 1) {
  rtest::reset();
  rtest::set_thread_option(threads);
  rtest::seed_draws(97);
  varsift::seams::reference_arithmetic = reference;
  varsift::seams::portable_kernels = portable;
  varsift::seams::filter_bound_scale = bound_scale;
  varsift::seams::tie_tolerance_scale = tie_scale;
  int n = static_cast<int>(c.x.size()), m = static_cast<int>(c.x[0].size()), p = static_cast<int>(c.y[0].size());
  std::vector<double> xs, ys;
  for (const auto &row : c.x) xs.insert(xs.end(), row.begin(), row.end());
  for (const auto &row : c.y) ys.insert(ys.end(), row.begin(), row.end());
  Outputs out{std::vector<double>(m, -1.5), std::vector<double>(m, -1.5), std::vector<double>(m, -1.5),
              std::vector<double>(m, -1.5), std::vector<int>(m, -1), "", "", 0};
  int nperm = c.nperm, K = c.K, dfextra = 0;
  double R2thresh = 2, adjR2thresh = 2, R2more = c.R2more, alpha = c.alpha;
  try {
    if (!c.design) {
      forwardsel(xs.data(), ys.data(), &n, &m, &p, out.pvalue.data(), out.order.data(), out.Fvalue.data(), &nperm,
                 out.R2cum.data(), out.adjR2cum.data(), &K, &R2thresh, &adjR2thresh, &R2more, &dfextra, &alpha);
    } else {
      varsift::guarded("forwardsel", [&] {
        varsift::Design design;
        design.n = n;
        for (int r = 0; r < n; ++r) design.block.push_back(r / 4);
        varsift::DesignDraws orders(design, nperm);
        varsift::SelectionInput in{xs.data(), ys.data(), n, m, p, nperm, K, R2thresh, adjR2thresh, R2more, dfextra, alpha};
        in.orders = &orders;
        varsift::run_selection(in, varsift::SelectionOutput{out.pvalue.data(), out.order.data(), out.Fvalue.data(),
                                                            out.R2cum.data(), out.adjR2cum.data()},
                              varsift::host::thread_count());
      });
    }
  } catch (const rtest::RError &e) {
    out.error = e.what();
  }
  out.console = rtest::host().console;
  out.draws = rtest::host().draws;
  varsift::seams::reference_arithmetic = false;
  varsift::seams::portable_kernels = false;
  varsift::seams::filter_bound_scale = 1;
  varsift::seams::tie_tolerance_scale = 1;
  return out;
}

Rows table(int n, int m, std::mt19937_64 &g, double scale = 1) {
  std::normal_distribution<double> normal(0, 1);
  Rows t(n, std::vector<double>(m));
  for (auto &row : t)
    for (double &v : row) v = normal(g) * scale;
  return t;
}

// A response that depends on some columns, plus noise.
Rows response(const Rows &x, int p, std::mt19937_64 &g, double noise = 1) {
  std::normal_distribution<double> normal(0, 1);
  const int m = static_cast<int>(x[0].size());
  Rows y(x.size(), std::vector<double>(p));
  for (std::size_t r = 0; r < x.size(); ++r)
    for (int c = 0; c < p; ++c) y[r][c] = x[r][c % m] + 0.5 * x[r][(c + 2) % m] + noise * normal(g);
  return y;
}

std::vector<Case> corpus() {
  std::mt19937_64 g(2027);
  std::vector<Case> cases;
  const auto add = [&](Case c) { cases.push_back(std::move(c)); };
  // Random candidates of n rows and m columns, and a response of p columns that depends
  // on them.
  const auto add_random = [&](std::string name, int n, int m, int p) {
    Case c{std::move(name)};
    c.x = table(n, m, g);
    c.y = response(c.x, p, g);
    add(c);
  };
  add_random("random, tall", 40, 8, 3);
  {
    Case c{"duplicated columns"};
    c.x = table(30, 6, g);
    for (auto &row : c.x) { row[4] = row[1]; row[5] = row[1]; }
    c.y = response(c.x, 2, g);
    add(c);
  }
  {
    Case c{"exact collinearity"};
    c.x = table(25, 5, g);
    for (auto &row : c.x) row[4] = row[0] - 2 * row[2];
    c.y = response(c.x, 1, g);
    add(c);
  }
  {
    Case c{"near collinearity"};
    c.x = table(25, 5, g);
    std::normal_distribution<double> tiny(0, 1e-9);
    for (auto &row : c.x) row[3] = row[0] + row[1] + tiny(g);
    c.y = response(c.x, 2, g);
    add(c);
  }
  for (int p : {1, 2}) {
    // Binary data: many permuted responses repeat the observed one, and their F values
    // tie it up to rounding.
    Case c{"binary, " + std::to_string(p) + " response columns"};
    std::bernoulli_distribution coin(0.5);
    c.x = Rows(10, std::vector<double>(3));
    c.y = Rows(10, std::vector<double>(p));
    for (int r = 0; r < 10; ++r) {
      for (double &v : c.x[r]) v = coin(g);
      for (int k = 0; k < p; ++k) c.y[r][k] = r % 2 == 0 ? c.x[r][0] : coin(g);
    }
    c.nperm = 199;
    add(c);
  }
  {
    Case c{"integers"};
    std::uniform_int_distribution<int> small(-2, 2);
    c.x = Rows(16, std::vector<double>(4));
    c.y = Rows(16, std::vector<double>(2));
    for (int r = 0; r < 16; ++r) {
      for (double &v : c.x[r]) v = small(g);
      for (double &v : c.y[r]) v = small(g) + c.x[r][1];
    }
    c.nperm = 99;
    add(c);
  }
  add_random("more candidates than rows", 9, 14, 2);
  add_random("more responses than rows", 8, 4, 12);
  for (int n = 3; n <= 6; ++n) add_random("n = " + std::to_string(n), n, 3, 2);
  for (double scale : {1e-300, 1e300}) {
    Case c{scale < 1 ? "values near 1e-300" : "values near 1e300"};
    c.x = table(20, 4, g, scale);
    c.y = response(table(20, 4, g), 2, g);
    for (auto &row : c.y)
      for (double &v : row) v *= scale;
    add(c);
  }
  {
    Case c{"constant columns"};
    c.x = table(20, 5, g);
    for (auto &row : c.x) { row[1] = 3; row[3] = 0; }
    c.y = response(c.x, 2, g);
    add(c);
  }
  {
    Case c{"stopped by alpha and R2more"};
    c.x = table(50, 10, g);
    c.y = response(c.x, 2, g, 3);
    c.alpha = 0.2;
    c.R2more = 0.01;
    c.nperm = 99;
    add(c);
  }
  const std::size_t free_cases = cases.size();
  for (std::size_t i = 0; i < free_cases; ++i) {
    if (cases[i].x.size() < 8) continue;
    Case c = cases[i];
    c.name += ", within blocks";
    c.design = true;
    add(c);
  }
  return cases;
}

}  // namespace

// Every case, on both kernel paths and at 1, 3 and 8 threads: the filters give the
// reference's outputs, lines and draws.
TEST(Filters, GiveTheReferenceDoublesOnTheCorpus) {
  for (const Case &c : corpus()) {
    const Outputs reference = select(c, true, 1, false);
    for (bool portable : {false, true})
      for (int threads : {1, 3, 8}) {
        const Outputs filtered = select(c, false, threads, portable);
        EXPECT_EQ(difference(reference, filtered), "")
            << c.name << ", " << (portable ? "portable" : "wide") << ", " << threads << " threads";
      }
  }
  // The filters did the work: on the plain cases they left the reference only a few
  // candidates and permutations.
  Case big{"random, tall"};
  std::mt19937_64 g(5);
  big.x = table(200, 30, g);
  big.y = response(big.x, 4, g);
  big.nperm = 199;
  big.K = 5;
  select(big, false, 1, false);
  const varsift::FilterCounts counts = varsift::filter_counts();
  EXPECT_EQ(counts.reference_steps, 0);
  EXPECT_LE(counts.rescored_candidates, 2 * 5);
  EXPECT_LT(counts.rescored_permutations, counts.permutations / 50);
}

// With every bound narrowed to nothing and ties compared as bare doubles, the fast
// values decide alone: the corpus then loses the reference's doubles somewhere (a
// permuted F within rounding of the observed one counted the other way, a near tie of
// two candidates decided the other way).
TEST(Filters, WithoutTheArbiterTheCorpusFails) {
  int differing = 0;
  for (const Case &c : corpus()) {
    const Outputs reference = select(c, true, 1, false, 1.0, 0.0);
    const Outputs narrowed = select(c, false, 1, false, 0.0, 0.0);
    const std::string where = difference(reference, narrowed);
    if (!where.empty()) {
      ++differing;
      RecordProperty("differs: " + c.name, where);
    }
  }
  RecordProperty("cases that differ", differing);
  EXPECT_GT(differing, 0);
}

// The tie tolerance changes a result only where permuted statistics equal the observed
// one, or candidates tie, in real arithmetic: the continuous cases (random, integer-free,
// of any magnitude) give the doubles of bare comparisons, and the cases built with
// exact ties (duplicated, collinear or constant columns) do not all.
TEST(Filters, TheTieToleranceChangesOnlyCasesWithExactTies) {
  const auto continuous = [](const std::string &name) {
    return name.rfind("random", 0) == 0 || name.rfind("values near", 0) == 0;
  };
  int continuous_cases = 0, tie_cases_changed = 0;
  for (const Case &c : corpus()) {
    const std::string where =
        difference(select(c, true, 1, false, 1.0, 1.0), select(c, true, 1, false, 1.0, 0.0));
    if (continuous(c.name)) {
      ++continuous_cases;
      EXPECT_EQ(where, "") << c.name;
    } else if (!where.empty()) {
      ++tie_cases_changed;
      RecordProperty("changed by the tolerance: " + c.name, where);
    }
  }
  EXPECT_GE(continuous_cases, 4);
  EXPECT_GT(tie_cases_changed, 0);
}
