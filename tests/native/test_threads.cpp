// The blocked, threaded computations against the plain loops that define them: the
// permutation test four permutations to a vector, and the candidate scan four
// candidates to a vector, on any number of threads and on both kernel paths. Each must
// give the plain loops' doubles bit for bit, draw the same numbers in the same order,
// and end the same way when something fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "lapack_double.h"
#include "r_doubles.h"
#include "tables.h"
#include "host.h"
#include "permutation.h"
#include "threads.h"
#include "varsift.h"

using fixture::Rows;
using varsift::Table;

namespace {

// Thread counts to try; 0 leaves the option unset, which lets the library use every
// core this process may.
const int kThreadCounts[] = {1, 2, 3, 8, 0};

void use_threads(int threads) {
  if (threads > 0) rtest::set_thread_option(threads);
  else rtest::unset_thread_option();
}


std::string bits(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// ---------------------------------------------------------------- permutation test

// A full model of q columns, the reduced one without its last column, and the residuals
// of the reduced one, for a random standardised response.
using TestTables = fixture::ReducedModel;

TestTables test_tables(int n, int p, int q, unsigned seed) { return fixture::reduced_model(n, p, q, seed, seed + 1, true); }

std::vector<double> plain_permuted_F(const TestTables &t, tab resid, int df1, int k, int nperm) {
  const int n = t.n, p = t.p, q = t.q;
  Table y(n, p), coef_full(q, p), fit_full(n, p), x_red(n, q > 1 ? q - 1 : 1), coef_red(q > 1 ? q - 1 : 1, p),
      fit_red(n, p);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c < q; ++c) x_red[r][c] = t.x_full[r][c];
  std::vector<double> F;
  for (int i = 0; i < nperm; ++i) {
    aleapermutmat(resid);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= p; ++c) y[r][c] = t.fit_red[r][c] + resid[r][c];
    prodmatABC(t.proj_full, y, coef_full);
    prodmatABC(t.x_full, coef_full, fit_full);
    double R2red = 0;
    if (q >= 2) {
      prodmatABC(t.proj_red, y, coef_red);
      prodmatABC(x_red, coef_red, fit_red);
      R2red = calcR2(y, fit_red);
    }
    F.push_back(calcF(R2red, calcR2(y, fit_full), df1, t.n, k));
  }
  return F;
}

// Every count of permuted F at or above `observed`, as the test counts them.
double pvalue_of(const std::vector<double> &F, double observed) {
  if (std::isnan(observed)) return 1.0;  // a statistic that does not exist has p-value 1
  int count = 0;
  for (double f : F) count += f >= varsift::reaching_threshold(observed);  // ties count
  return (count + 1.0) / (F.size() + 1.0);
}

}  // namespace

// For every shape around the block width of four permutations and every thread count,
// on both paths, the blocked test gives every permuted F of the plain loop bit for bit,
// counts them alike (observed values taken among them, where equality counts), and
// leaves the residual rows in the same order.
TEST(testFreducedmodel, BlocksOfPermutationsGiveThePlainLoopsDoubles) {
  struct Shape { int n, p, q, nperm; };
  const Shape shapes[] = {{1, 1, 1, 5},  {2, 1, 1, 4},  {3, 2, 2, 7},  {7, 3, 1, 9},
                          {9, 1, 4, 13}, {12, 5, 3, 1}, {30, 2, 9, 17}, {40, 7, 2, 23}};
  fixture::on_both_paths([&](const char *path) {
    for (const Shape &sh : shapes) {
      const TestTables t = test_tables(sh.n, sh.p, sh.q, 100 + sh.n);
      const int k = sh.q, df1 = 1;
      Table plain_resid = fixture::make(fixture::cells(t.resid_red), sh.p);
      rtest::seed_draws(sh.n * 7 + sh.nperm);
      const std::vector<double> F = plain_permuted_F(t, plain_resid, df1, k, sh.nperm);
      std::vector<double> observed = {F.front(), F.back(), F[F.size() / 2], std::nextafter(F[F.size() / 2], 0.0),
                                      std::numeric_limits<double>::quiet_NaN(), 0.0};
      for (int threads : kThreadCounts)
        for (double f_obs : observed) {
          const std::string label = std::string(path) + ", n=" + std::to_string(sh.n) + " p=" + std::to_string(sh.p) +
                                    " q=" + std::to_string(sh.q) + " nperm=" + std::to_string(sh.nperm) +
                                    ", threads " + std::to_string(threads) + ", F " + bits(f_obs);
          Table resid = fixture::make(fixture::cells(t.resid_red), sh.p);
          rtest::reset();
          use_threads(threads);
          rtest::seed_draws(sh.n * 7 + sh.nperm);
          varsift::Vector<double> blocked_F;
          varsift::seams::permuted_F = &blocked_F;
          const double p = testFreducedmodel(t.fit_red, t.proj_red, t.proj_full, resid, t.x_full, f_obs, df1, sh.n,
                                             k, sh.nperm);
          varsift::seams::permuted_F = nullptr;
          ASSERT_EQ(blocked_F.size(), F.size()) << label;
          for (std::size_t i = 0; i < F.size(); ++i) EXPECT_EQ(bits(blocked_F[i]), bits(F[i])) << label << ", permutation " << i;
          EXPECT_EQ(bits(p), bits(pvalue_of(F, f_obs))) << label;
          EXPECT_EQ(fixture::fingerprint(resid), fixture::fingerprint(plain_resid)) << label;
          EXPECT_EQ(rtest::host().draws, static_cast<long>(sh.nperm) * (sh.n - 1)) << label;
          EXPECT_EQ(rtest::host().rng_loads, 1) << label;
          EXPECT_EQ(rtest::host().rng_stores, 1) << label;
        }
    }
  });
}

// Given covariates (an orthonormal basis Z), each shuffled residual table e loses its
// share Z (Z'e) before both models are refitted: the blocked test gives the permuted F
// of that plain loop bit for bit, at every thread count and on both paths.
TEST(testFreducedmodel, PartialTestProjectsEachShuffleOffTheCovariates) {
  struct Shape { int n, p, q, rank, nperm; };
  const Shape shapes[] = {{9, 1, 1, 2, 7}, {12, 3, 2, 1, 9}, {20, 2, 3, 4, 13}, {31, 4, 6, 3, 5}};
  fixture::on_both_paths([&](const char *path) {
    for (const Shape &sh : shapes) {
      const TestTables t = test_tables(sh.n, sh.p, sh.q, 300 + sh.n);
      // An orthonormal basis of random columns, by Gram-Schmidt run twice.
      Rows z = fixture::random_rows(sh.n, sh.rank, 400 + sh.n);
      for (int a = 0; a < sh.rank; ++a)
        for (int twice = 0; twice < 2; ++twice) {
          for (int b = 0; b < a; ++b) {
            double dot = 0;
            for (int r = 0; r < sh.n; ++r) dot += z[r][a] * z[r][b];
            for (int r = 0; r < sh.n; ++r) z[r][a] -= dot * z[r][b];
          }
          double norm = 0;
          for (int r = 0; r < sh.n; ++r) norm += z[r][a] * z[r][a];
          for (int r = 0; r < sh.n; ++r) z[r][a] /= std::sqrt(norm);
        }
      std::vector<double> basis;
      for (const auto &row : z) basis.insert(basis.end(), row.begin(), row.end());

      // The plain loop.
      const int n = sh.n, p = sh.p, q = sh.q, k = sh.q;
      Table resid = fixture::make(fixture::cells(t.resid_red), p), y(n, p), coef_full(q, p), fit_full(n, p),
            x_red(n, q > 1 ? q - 1 : 1), coef_red(q > 1 ? q - 1 : 1, p), fit_red(n, p);
      for (int r = 1; r <= n; ++r)
        for (int c = 1; c < q; ++c) x_red[r][c] = t.x_full[r][c];
      rtest::seed_draws(sh.n + 3);
      std::vector<double> F;
      for (int i = 0; i < sh.nperm; ++i) {
        aleapermutmat(resid);
        for (int c = 1; c <= p; ++c) {
          std::vector<double> w(sh.rank, 0.0);
          for (int a = 0; a < sh.rank; ++a)
            for (int r = 1; r <= n; ++r) w[a] += z[r - 1][a] * resid[r][c];
          for (int r = 1; r <= n; ++r) {
            double share = 0;
            for (int a = 0; a < sh.rank; ++a) share += z[r - 1][a] * w[a];
            y[r][c] = t.fit_red[r][c] + (resid[r][c] - share);
          }
        }
        prodmatABC(t.proj_full, y, coef_full);
        prodmatABC(t.x_full, coef_full, fit_full);
        double R2red = 0;
        if (q >= 2) {
          prodmatABC(t.proj_red, y, coef_red);
          prodmatABC(x_red, coef_red, fit_red);
          R2red = calcR2(y, fit_red);
        }
        F.push_back(calcF(R2red, calcR2(y, fit_full), 1, n, k));
      }
      const double observed = F[F.size() / 2];

      for (int threads : kThreadCounts) {
        const std::string label = std::string(path) + ", n=" + std::to_string(n) + " q=" + std::to_string(q) +
                                  " rank=" + std::to_string(sh.rank) + ", threads " + std::to_string(threads);
        Table shuffled = fixture::make(fixture::cells(t.resid_red), p);
        rtest::reset();
        use_threads(threads);
        rtest::seed_draws(sh.n + 3);
        varsift::Vector<double> blocked_F;
        varsift::seams::permuted_F = &blocked_F;
        double pvalue = 0;
        {
          varsift::InterruptPoll poll;
          varsift::WorkerPool pool(varsift::host::thread_count());
          const varsift::ThreadScratch scratch(pool.threads(), varsift::permutation_scratch_doubles(n, p, q, sh.rank));
          pvalue = varsift::permutation_pvalue(varsift::PermutationTest{t.fit_red, t.proj_red, t.proj_full, t.x_full,
                                                                        shuffled, observed, 1, n, k, sh.nperm,
                                                                        basis.data(), sh.rank},
                                               pool, scratch, poll);
        }
        varsift::seams::permuted_F = nullptr;
        ASSERT_EQ(blocked_F.size(), F.size()) << label;
        for (std::size_t i = 0; i < F.size(); ++i) EXPECT_EQ(bits(blocked_F[i]), bits(F[i])) << label << ", " << i;
        EXPECT_EQ(bits(pvalue), bits(pvalue_of(F, observed))) << label;
        EXPECT_EQ(fixture::fingerprint(shuffled), fixture::fingerprint(resid)) << label;
      }
    }
  });
}

// ---------------------------------------------------------------- forward selection

namespace {

struct Selection {
  std::vector<double> pvalue, Fvalue, R2cum, adjR2cum;
  std::vector<int> order;
  std::string console, error;
};

struct Stops {
  int nperm = 19, K = 100, dfextra = 0;
  double alpha = 1, R2thresh = 2, adjR2thresh = 2, R2more = -1;
};

std::vector<double> row_after_row(const Rows &t) {
  std::vector<double> flat;
  for (const auto &row : t) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

Selection call_forwardsel(const Rows &x, const Rows &y, Stops k) {
  std::vector<double> xs = row_after_row(x), ys = row_after_row(y);
  int n = static_cast<int>(x.size()), m = static_cast<int>(x[0].size()), p = static_cast<int>(y[0].size());
  Selection s{std::vector<double>(m, -1.5), std::vector<double>(m, -1.5), std::vector<double>(m, -1.5),
              std::vector<double>(m, -1.5), std::vector<int>(m, -1), "", ""};
  try {
    forwardsel(xs.data(), ys.data(), &n, &m, &p, s.pvalue.data(), s.order.data(), s.Fvalue.data(), &k.nperm,
               s.R2cum.data(), s.adjR2cum.data(), &k.K, &k.R2thresh, &k.adjR2thresh, &k.R2more, &k.dfextra, &k.alpha);
  } catch (const rtest::RError &e) {
    s.error = e.what();
  }
  s.console = rtest::host().console;
  return s;
}

// The selection as its plain loops, with the stop rules off but K and alpha: every
// candidate fitted with projX and the two products and scored with calcR2 against a
// copy of the standardised response; the chosen model refitted; its F tested by the
// plain permutation loop.
Selection plain_selection(const Rows &x_rows, const Rows &y_rows, const Stops &k) {
  const int n = static_cast<int>(x_rows.size()), m = static_cast<int>(x_rows[0].size()),
            p = static_cast<int>(y_rows[0].size());
  Selection s{std::vector<double>(m, -1.5), std::vector<double>(m, -1.5), std::vector<double>(m, -1.5),
              std::vector<double>(m, -1.5), std::vector<int>(m, -1), "", ""};
  Table x = fixture::make(x_rows), y = fixture::make(y_rows), fit_red(n, p), resid(n, p);
  tabstandar(y);
  Table proj_red(1, n);
  std::vector<int> available(m + 1, 1);
  varsift::IntVector selected(m);
  double R2prev = 0;
  for (int i = 1; i <= std::min(std::min(m, k.K), n - 1); ++i) {
    Table x_full(n, i), proj_full(i, n), coef(i, p), fit(n, p);
    int best = 0;
    double best_R2 = 0;
    for (int j = 1; j <= m; ++j) {
      if (!available[j]) continue;
      selected[i] = j;
      constnewX(x, x_full, selected);
      projX(x_full, proj_full);
      prodmatABC(proj_full, y, coef);
      prodmatABC(x_full, coef, fit);
      Table y_copy = fixture::make(fixture::cells(y), p);
      const double R2 = calcR2(y_copy, fit);
      if (R2 > best_R2) best = j, best_R2 = R2;
    }
    if (best == 0) break;
    selected[i] = best;
    available[best] = 0;
    s.order[i - 1] = best;
    s.R2cum[i - 1] = best_R2;
    s.adjR2cum[i - 1] = calcR2adj(best_R2, n, i);
    constnewX(x, x_full, selected);
    projX(x_full, proj_full);
    prodmatABC(proj_full, y, coef);
    prodmatABC(x_full, coef, fit);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= p; ++c) resid[r][c] = y[r][c] - fit_red[r][c];
    const double F = calcF(R2prev, best_R2, 1, n, i + k.dfextra);
    s.Fvalue[i - 1] = F;
    TestTables t{fixture::make(fixture::cells(x_full), i), fixture::make(fixture::cells(proj_full), n),
                 fixture::make(fixture::cells(proj_red), n), fixture::make(fixture::cells(fit_red), p),
                 fixture::make(fixture::cells(resid), p), n, p, i};
    s.pvalue[i - 1] = pvalue_of(plain_permuted_F(t, resid, 1, i + k.dfextra, k.nperm), F);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= p; ++c) fit_red[r][c] = fit[r][c];
    proj_red = fixture::make(fixture::cells(proj_full), n);
    if (s.pvalue[i - 1] > k.alpha) {
      s.order[i - 1] = 0;
      break;
    }
    R2prev = best_R2;
  }
  return s;
}

void expect_same_selection(const Selection &a, const Selection &b, const std::string &label) {
  ASSERT_EQ(a.order, b.order) << label;
  for (std::size_t i = 0; i < a.order.size(); ++i) {
    const std::string cell = label + ", cell " + std::to_string(i);
    EXPECT_EQ(bits(a.R2cum[i]), bits(b.R2cum[i])) << cell;
    EXPECT_EQ(bits(a.adjR2cum[i]), bits(b.adjR2cum[i])) << cell;
    EXPECT_EQ(bits(a.Fvalue[i]), bits(b.Fvalue[i])) << cell;
    EXPECT_EQ(bits(a.pvalue[i]), bits(b.pvalue[i])) << cell;
  }
}

// n rows, m candidates; the response follows columns 2 and 3 and a little noise.
// Columns listed in `duplicates` repeat column 2.
struct Data {
  Rows x, y;
};
Data data(int n, int m, int p, unsigned seed, std::vector<int> duplicates = {}) {
  Data d{fixture::random_rows(n, m, seed), fixture::random_rows(n, p, seed + 1)};
  for (int r = 0; r < n; ++r) {
    for (int j : duplicates) d.x[r][j - 1] = d.x[r][1];
    for (int c = 0; c < p; ++c) d.y[r][c] = 2 * d.x[r][1] - (c + 1) * d.x[r][2] + 0.5 * d.y[r][c];
  }
  return d;
}

}  // namespace

// Whole selections at every thread count and on both paths: the doubles of the plain
// loops in every output cell, the same console lines, the same draws.
TEST(forwardsel, ThreadsAndPathsGiveThePlainSelection) {
  struct Case { const char *name; int n, m, p; std::vector<int> duplicates; Stops k; };
  Stops alpha;
  alpha.alpha = 0.05;
  alpha.nperm = 39;
  Stops few;
  few.K = 4;
  few.nperm = 13;
  Stops extra;
  extra.dfextra = 2;
  extra.K = 3;
  const Case cases[] = {
      {"one response", 12, 4, 1, {}, Stops{}},
      {"candidates not a multiple of four, stopped by alpha", 25, 13, 2, {}, alpha},
      {"duplicated columns", 30, 9, 3, {6, 9}, few},
      {"more candidates than rows", 8, 20, 2, {}, few},
      {"dfextra", 40, 6, 2, {}, extra},
  };
  for (const Case &c : cases) {
    const Data d = data(c.n, c.m, c.p, 300 + c.n, c.duplicates);
    rtest::seed_draws(77);
    const Selection plain = plain_selection(d.x, d.y, c.k);
    fixture::on_both_paths([&](const char *path) {
      for (int threads : kThreadCounts) {
        const std::string label = std::string(c.name) + ", " + path + ", threads " + std::to_string(threads);
        rtest::reset();
        use_threads(threads);
        rtest::seed_draws(77);
        const Selection got = call_forwardsel(d.x, d.y, c.k);
        EXPECT_EQ(got.error, "") << label;
        expect_same_selection(got, plain, label);
        EXPECT_EQ(rtest::host().rng_loads, 1) << label;
        EXPECT_EQ(rtest::host().rng_stores, 1) << label;
        EXPECT_EQ(rtest::host().option_reads, 1) << label;
      }
    });
  }
}

// Two equal columns make equal models, so they score exactly alike and the lower one is
// chosen, wherever the copy stands among the candidates. (Scored against a response
// that drifted with every candidate, the copy won about one time in thirteen.)
TEST(forwardsel, EqualColumnsTieAndTheLowerIsChosen) {
  Stops k;
  k.K = 1;
  k.nperm = 0;
  for (unsigned seed = 0; seed < 60; ++seed) {
    const int n = 15 + static_cast<int>(seed), p = 1 + static_cast<int>(seed % 3), copy_at = 3 + static_cast<int>(seed % 10);
    Data d{fixture::random_rows(n, 12, 900 + seed), fixture::random_rows(n, p, 1900 + seed)};
    for (int r = 0; r < n; ++r) {
      d.x[r][copy_at - 1] = d.x[r][1];
      for (int c = 0; c < p; ++c) d.y[r][c] = 3 * d.x[r][1] + d.y[r][c];
    }
    rtest::reset();
    const Selection s = call_forwardsel(d.x, d.y, k);
    EXPECT_EQ(s.order[0], 2) << "seed " << seed << ", copy in column " << copy_at;
  }
}

// ---------------------------------------------------------------- the pool

namespace {

// Runs a pool over `count` items with every slot recording the items it ran.
struct Ledger {
  std::vector<int> runs;  // how often each item ran
  std::vector<int> slot;  // which slot ran it
};

}  // namespace

// Every item runs exactly once, on a slot below the thread count; prepared items see
// their own buffer, prepared in item order on the calling thread.
TEST(WorkerPool, EveryItemOnceAndPreparedInOrder) {
  for (int threads : {1, 2, 3, 8}) {
    varsift::WorkerPool pool(threads);
    varsift::InterruptPoll poll;
    const long count = 101;
    Ledger ledger{std::vector<int>(count, 0), std::vector<int>(count, -1)};
    pool.run(count, [&](long item, int slot) { ++ledger.runs[item], ledger.slot[item] = slot; }, poll);
    for (long i = 0; i < count; ++i) {
      EXPECT_EQ(ledger.runs[i], 1) << threads << " threads, item " << i;
      EXPECT_GE(ledger.slot[i], 0);
      EXPECT_LT(ledger.slot[i], pool.threads());
    }
    std::vector<long> prepared_order, buffer_item(5, -1), seen(count, -1);
    pool.pipeline(
        count, 5, [&](long item, int buffer) { prepared_order.push_back(item), buffer_item[buffer] = item; },
        [&](long item, int buffer, int) { seen[item] = buffer_item[buffer]; }, poll);
    for (long i = 0; i < count; ++i) {
      EXPECT_EQ(prepared_order[i], i) << threads << " threads";
      EXPECT_EQ(seen[i], i) << threads << " threads: item " << i << " found another item's buffer";
    }
  }
}

// A pool may start fewer threads than it may use: items run only on the threads
// engaged, more start when engage() asks (never beyond the pool's size), fewer engaged
// leave the others idle without ending them, and scratch sized by threads() covers
// every slot an item is given.
TEST(WorkerPool, EngagedThreadsStartWhenAskedAndTakeTheItems) {
  const long before = varsift::seams::workers_started.load();
  varsift::WorkerPool pool(8, 1);
  varsift::InterruptPoll poll;
  EXPECT_EQ(pool.threads(), 8);
  EXPECT_EQ(pool.started(), 1);
  EXPECT_EQ(varsift::seams::workers_started.load(), before);
  const auto slots_used = [&] {
    std::vector<std::atomic<int>> used(8);
    pool.run(
        400,
        [&](long, int slot) {
          ++used[static_cast<std::size_t>(slot)];
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        poll);
    int highest = -1, total = 0;
    for (int s = 0; s < 8; ++s) {
      total += used[static_cast<std::size_t>(s)];
      if (used[static_cast<std::size_t>(s)] > 0) highest = s;
    }
    EXPECT_EQ(total, 400);
    return highest;
  };
  EXPECT_EQ(slots_used(), 0);
  pool.engage(3);
  EXPECT_EQ(pool.started(), 3);
  EXPECT_LT(slots_used(), 3);
  EXPECT_LE(varsift::seams::workers_started.load(), before + 2);
  // Fewer than run already: the worker left out takes no item, and none starts.
  const long started_before = varsift::seams::workers_started.load();
  pool.engage(2);
  EXPECT_EQ(pool.started(), 2);
  EXPECT_LT(slots_used(), 2);
  EXPECT_EQ(varsift::seams::workers_started.load(), started_before);
  pool.engage(20);  // no more than the pool's size
  EXPECT_EQ(pool.started(), 8);
  EXPECT_LT(slots_used(), 8);
  pool.engage(1);  // the calling thread alone
  EXPECT_EQ(slots_used(), 0);
}

// The first failure of an item, on any thread, reaches the caller once every item in
// flight has ended, and no item starts after it; the pool serves the next job.
TEST(WorkerPool, AFailureStopsTheJobAndReachesTheCaller) {
  for (int threads : {1, 3, 8}) {
    varsift::WorkerPool pool(threads);
    varsift::InterruptPoll poll;
    std::atomic<long> started{0}, running{0};
    std::atomic<bool> overlap_after_failure{false}, failed{false};
    try {
      pool.run(
          1000,
          [&](long item, int) {
            if (failed.load()) overlap_after_failure = true;
            ++started;
            ++running;
            if (item == 40) {
              failed = true;
              --running;
              throw varsift::Failure("item 40 failed");
            }
            // Items that take a little time, so that the other threads cannot run all
            // the rest while the failing one unwinds (slow under the sanitizers).
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            --running;
          },
          poll);
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const varsift::Failure &e) {
      EXPECT_STREQ(e.what(), "item 40 failed");
    }
    EXPECT_EQ(running.load(), 0) << threads;
    EXPECT_LT(started.load(), 1000) << threads;  // the rest never started
    std::atomic<long> after{0};
    pool.run(10, [&](long, int) { ++after; }, poll);
    EXPECT_EQ(after.load(), 10);
  }
}

// A failure while the calling thread prepares an item ends the pipeline as a failure of
// an item's work does: no later item is prepared or runs, the items in flight end, the
// exception reaches the caller (the failed preparation is not tried again), and the pool
// serves the next pipeline.
TEST(WorkerPool, AFailedPreparationStopsThePipelineAndReachesTheCaller) {
  for (int threads : {1, 3, 8}) {
    varsift::WorkerPool pool(threads);
    varsift::InterruptPoll poll;
    const long count = 200, failing = 37;
    std::vector<int> prepared(count, 0);
    int attempts = 0;  // at the failing item
    std::vector<std::atomic<int>> ran(count);
    std::atomic<long> running{0};
    try {
      pool.pipeline(
          count, 4,
          [&](long item, int) {
            if (item == failing) {
              ++attempts;
              throw varsift::Failure("preparing item 37 failed");
            }
            ++prepared[static_cast<std::size_t>(item)];
          },
          [&](long item, int, int) {
            ++running;
            ++ran[static_cast<std::size_t>(item)];
            --running;
          },
          poll);
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const varsift::Failure &e) {
      EXPECT_STREQ(e.what(), "preparing item 37 failed");
    }
    EXPECT_EQ(running.load(), 0) << threads;
    EXPECT_EQ(attempts, 1) << threads;
    for (long i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(i);
      EXPECT_EQ(prepared[at], i < failing ? 1 : 0) << threads << " threads, item " << i;
      EXPECT_LE(ran[at].load(), prepared[at]) << threads << " threads, item " << i;
    }
    std::vector<long> seen(10, -1), buffer_item(4, -1);
    pool.pipeline(
        10, 4, [&](long item, int buffer) { buffer_item[static_cast<std::size_t>(buffer)] = item; },
        [&](long item, int buffer, int) { seen[static_cast<std::size_t>(item)] = buffer_item[static_cast<std::size_t>(buffer)]; },
        poll);
    for (long i = 0; i < 10; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i) << threads << " threads";
  }
}

// A user interrupt, seen by the calling thread between items, ends a long selection at
// any thread count as R's interrupt, with the generator state stored back.
TEST(forwardsel, InterruptsReachRAtEveryThreadCount) {
  const Data d = data(200, 9, 3, 5);
  for (int threads : {1, 2, 8}) {
    rtest::reset();
    use_threads(threads);
    rtest::interrupt_at_check(2);
    Stops k;
    k.nperm = 200000;
    const Selection s = call_forwardsel(d.x, d.y, k);
    EXPECT_EQ(s.error, "interrupt") << threads;
    EXPECT_EQ(rtest::host().raised, "interrupt") << threads;
    EXPECT_EQ(rtest::host().rng_loads, 1) << threads;
    EXPECT_EQ(rtest::host().rng_stores, 1) << threads;
  }
}

// A call starts only the workers its work can keep busy: none for a small one; one
// beside the calling thread when the permutations wait on its draws (a few response
// columns: little arithmetic per drawn row), or when a test's arithmetic, below a
// thread's share, still outlasts starting one (it computes while the calling thread
// draws); all allowed when the scan and the tests have arithmetic enough. The doubles
// are those of one thread in every case.
TEST(forwardsel, CallsStartTheThreadsTheirWorkUses) {
  struct Case {
    Data d;
    int nperm, K;
    long workers;
  };
  const Case cases[] = {{data(30, 5, 1, 12), 99, 3, 0},
                        {data(400, 40, 8, 13), 999, 3, 1},
                        {data(200, 20, 20, 15), 199, 1, 1},
                        {data(400, 64, 320, 14), 19, 3, 7}};
  for (const Case &c : cases) {
    Stops k;
    k.nperm = c.nperm;
    k.K = c.K;
    rtest::reset();
    use_threads(1);
    const Selection one = call_forwardsel(c.d.x, c.d.y, k);
    rtest::reset();
    use_threads(8);
    varsift::seams::thread_work = 1e6;
    const long before = varsift::seams::workers_started.load();
    const Selection many = call_forwardsel(c.d.x, c.d.y, k);
    EXPECT_EQ(varsift::seams::workers_started.load() - before, c.workers) << c.d.x.size();
    EXPECT_EQ(many.pvalue, one.pvalue);
    EXPECT_EQ(many.R2cum, one.R2cum);
  }
}

// The thread count comes from R's option varsift.threads; anything but a whole number
// from 1 to 1024 is an R error before any work, and 1024 itself is accepted.
TEST(forwardsel, TheThreadOptionIsChecked) {
  const Data d = data(12, 4, 1, 8);
  for (double bad : {0.0, -1.0, 2.5, 1025.0, std::numeric_limits<double>::quiet_NaN()}) {
    rtest::reset();
    rtest::set_thread_option(bad);
    const Selection s = call_forwardsel(d.x, d.y, Stops{});
    EXPECT_EQ(s.error.rfind("forwardsel: the option varsift.threads must be a single whole number from 1 to 1024", 0),
              0u)
        << bad << ": " << s.error;
    EXPECT_EQ(s.console, "") << bad;
    EXPECT_EQ(varsift::seams::allocations_made.load(), 0) << bad;
  }
  rtest::reset();
  rtest::set_thread_option(1024);
  EXPECT_EQ(call_forwardsel(d.x, d.y, Stops{}).error, "");
}
