// Faults inside a call: memory that runs out at each allocation of the call in turn,
// and a decomposition that fails at each call of dgesvd in turn. Every one must reach
// the caller as an R error, with the generator state stored back, the console holding
// only the lines printed before the fault, and every table released (the sanitizer
// build runs each test under LeakSanitizer).
//
// What the output cells of forwardsel hold after a fault: every cell holds either the
// value that the same call writes without the fault or what the caller stored there.
// The cells of the steps completed before the fault are written; the step during which
// the fault happened may have some of its cells written; the cells of later steps are
// untouched. R sees none of them: .C raises the error instead of returning its copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "lapack_double.h"
#include "projection.h"
#include "r_doubles.h"
#include "varsift.h"

using fixture::Rows;

namespace {

constexpr double kUntouched = -99.5;
constexpr int kUntouchedOrder = -99;

// ---------------------------------------------------------------- forwardsel calls

struct Case {
  const char *name;
  int n, m, p, nperm, K;
  double alpha;
  bool duplicate_column;  // column m repeats column 1, so some models are rank-deficient
  const char *stop_line;  // what ends the call without a fault
};

const Case kCases[] = {
    {"two responses, three steps, stopped by K", 10, 4, 2, 9, 3, 1.0, false, "(K criteria)"},
    {"rank-deficient X, stopped by alpha", 8, 4, 1, 19, 100, 0.05, true, "(alpha criteria)"},
    // Four groups of candidates, so that workers decompose while others do.
    {"thirteen candidates, stopped by K", 20, 13, 2, 9, 2, 1.0, false, "(K criteria)"},
};

struct Selection {
  std::vector<double> pvalue, Fvalue, R2cum, adjR2cum;
  std::vector<int> order;
  std::string console, error_stream;
  std::string error;  // the R error's message; empty when the call returned
};

std::vector<double> row_after_row(const Rows &t) {
  std::vector<double> flat;
  for (const auto &row : t) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// The stop parameters of a call; the defaults turn every rule but K and alpha off.
struct Stops {
  int nperm, K;
  double alpha;
  double R2thresh = 2, adjR2thresh = 2, R2more = -1;
};

// Calls the entry point the way .C does, with every output cell preset to a value that
// the library never writes.
Selection call_forwardsel(const Rows &x, const Rows &y, Stops k) {
  std::vector<double> xs = row_after_row(x), ys = row_after_row(y);
  int n = static_cast<int>(x.size()), m = static_cast<int>(x[0].size()), p = static_cast<int>(y[0].size());
  int dfextra = 0;
  const std::size_t cells = m;
  Selection s{std::vector<double>(cells, kUntouched), std::vector<double>(cells, kUntouched),
              std::vector<double>(cells, kUntouched), std::vector<double>(cells, kUntouched),
              std::vector<int>(cells, kUntouchedOrder), "", "", ""};
  try {
    forwardsel(xs.data(), ys.data(), &n, &m, &p, s.pvalue.data(), s.order.data(), s.Fvalue.data(), &k.nperm,
               s.R2cum.data(), s.adjR2cum.data(), &k.K, &k.R2thresh, &k.adjR2thresh, &k.R2more, &dfextra,
               &k.alpha);
  } catch (const rtest::RError &e) {
    s.error = e.what();
  }
  s.console = rtest::host().console;
  s.error_stream = rtest::host().error_stream;
  return s;
}

// The response follows columns 2 and 3 strongly and the rest not at all.
Selection select(const Case &c) {
  Rows x = fixture::random_rows(c.n, c.m, 7);
  const Rows noise = fixture::random_rows(c.n, c.p, 8);
  Rows y(c.n, std::vector<double>(c.p));
  for (int r = 0; r < c.n; ++r) {
    if (c.duplicate_column) x[r][c.m - 1] = x[r][0];
    for (int k = 0; k < c.p; ++k) y[r][k] = 2 * x[r][1] - (k + 1) * x[r][2] + 0.2 * noise[r][k];
  }
  return call_forwardsel(x, y, Stops{c.nperm, c.K, c.alpha});
}

int steps_started(const std::string &console) {
  int steps = 0;
  for (std::size_t at = console.find("Testing variable "); at != std::string::npos;
       at = console.find("Testing variable ", at + 1))
    ++steps;
  return steps;
}

// A failed call against the same call without the fault (same data, same draws).
void expect_failed_like(const Selection &clean, const Selection &failed, const std::string &message_start,
                        const std::string &label) {
  EXPECT_EQ(failed.error.rfind(message_start, 0), 0u) << label << ": " << failed.error;
  EXPECT_EQ(clean.console.compare(0, failed.console.size(), failed.console), 0) << label;
  EXPECT_TRUE(failed.console.empty() || failed.console.back() == '\n') << label;
  EXPECT_EQ(rtest::host().rng_loads, 1) << label;
  EXPECT_EQ(rtest::host().rng_stores, 1) << label;
  const int failing_step = steps_started(failed.console);  // 0: during the set-up
  for (int i = 0; i < static_cast<int>(clean.order.size()); ++i) {
    const std::string cell = label + ", cell " + std::to_string(i);
    if (i < failing_step - 1) {
      EXPECT_EQ(failed.order[i], clean.order[i]) << cell;
      EXPECT_EQ(failed.R2cum[i], clean.R2cum[i]) << cell;
      EXPECT_EQ(failed.adjR2cum[i], clean.adjR2cum[i]) << cell;
      EXPECT_EQ(failed.Fvalue[i], clean.Fvalue[i]) << cell;
      EXPECT_EQ(failed.pvalue[i], clean.pvalue[i]) << cell;
    } else if (i == failing_step - 1) {
      // The order cell is written before the test runs, and the alpha rule clears it
      // only after, so here it is the chosen column or untouched.
      EXPECT_TRUE(failed.order[i] == kUntouchedOrder || failed.order[i] >= 1) << cell;
      const auto written_or_untouched = [](double got, double want) { return got == kUntouched || got == want; };
      EXPECT_TRUE(written_or_untouched(failed.R2cum[i], clean.R2cum[i])) << cell;
      EXPECT_TRUE(written_or_untouched(failed.adjR2cum[i], clean.adjR2cum[i])) << cell;
      EXPECT_TRUE(written_or_untouched(failed.Fvalue[i], clean.Fvalue[i])) << cell;
      EXPECT_TRUE(written_or_untouched(failed.pvalue[i], clean.pvalue[i])) << cell;
    } else {
      EXPECT_EQ(failed.order[i], kUntouchedOrder) << cell;
      EXPECT_EQ(failed.R2cum[i], kUntouched) << cell;
      EXPECT_EQ(failed.adjR2cum[i], kUntouched) << cell;
      EXPECT_EQ(failed.Fvalue[i], kUntouched) << cell;
      EXPECT_EQ(failed.pvalue[i], kUntouched) << cell;
    }
  }
}

// The clean call of a case, with its count of allocations and of decompositions.
struct Clean {
  Selection selection;
  long allocations, decompositions;
};

Clean clean_run(const Case &c, int threads) {
  rtest::reset();
  rtest::set_thread_option(threads);
  rtest::fail_decomposition(0, 0);
  Selection s = select(c);
  EXPECT_EQ(s.error, "") << c.name;
  EXPECT_GE(steps_started(s.console), 2) << c.name;  // the faults reach past step 1
  EXPECT_NE(s.console.find(c.stop_line), std::string::npos) << c.name << ": " << s.console;
  return {s, varsift::seams::allocations_made.load(), rtest::decompositions()};
}

// Worker threads still running: a call must leave none.
int running_threads() { return varsift::seams::live_workers.load(); }

// Thread counts the sweeps run at: one, and several, so that the faults also land
// while workers are busy.
const int kSweepThreads[] = {1, 3, 8};

}  // namespace

// Memory runs out at each allocation of a whole selection in turn: the k-th call of
// the allocator is the last one, and the call ends in an R error. Every table is
// obtained by the calling thread, so the count does not depend on the threads; none is
// left running.
TEST(forwardsel, EveryAllocationFailureEndsInAnRError) {
  for (int threads : kSweepThreads)
    for (const Case &c : kCases) {
      const Clean clean = clean_run(c, threads);
      EXPECT_GT(clean.allocations, 40) << c.name;  // a real sweep, not a handful
      RecordProperty(std::string("allocations: ") + c.name, static_cast<int>(clean.allocations));
      for (long k = 1; k <= clean.allocations; ++k) {
        rtest::reset();
        rtest::set_thread_option(threads);
        varsift::seams::fail_allocation_number = k;
        const Selection failed = select(c);
        const std::string label = std::string(c.name) + ", " + std::to_string(threads) + " threads, allocation " +
                                  std::to_string(k);
        expect_failed_like(clean.selection, failed, "forwardsel: memory ran out", label);
        EXPECT_EQ(varsift::seams::allocations_made.load(), k) << label;  // nothing is obtained after it
        EXPECT_EQ(running_threads(), 0) << label;
      }
    }
}

// The decomposition fails at each of its calls in turn, candidates and refits of every
// step, on the calling thread or in a worker: the status reaches R in the error and on
// the error stream, once, and no thread is left running.
// On both arithmetic paths: the reference one decomposes every candidate's model, the
// filtered one only those of the candidates it leaves open and the refits of the steps.
TEST(forwardsel, EveryDecompositionFailureEndsInAnRError) {
  for (bool reference : {true, false})
    for (int threads : kSweepThreads)
      for (const Case &c : kCases) {
        const auto use_path = [&] { varsift::seams::reference_arithmetic = reference; };
        rtest::reset();
        use_path();
        rtest::set_thread_option(threads);
        rtest::fail_decomposition(0, 0);
        Selection clean_selection = select(c);
        ASSERT_EQ(clean_selection.error, "") << c.name;
        const long decompositions = rtest::decompositions();
        EXPECT_GE(decompositions, reference ? 2 * c.m - 1 : steps_started(clean_selection.console)) << c.name;
        RecordProperty(std::string("decompositions: ") + c.name + (reference ? ", reference" : ", filtered"),
                       static_cast<int>(decompositions));
        for (long k = 1; k <= decompositions; ++k) {
          rtest::reset();
          use_path();
          rtest::set_thread_option(threads);
          rtest::fail_decomposition(k, 5);
          const Selection failed = select(c);
          const std::string label = std::string(c.name) + ", " + std::to_string(threads) + " threads, decomposition " +
                                    std::to_string(k) + (reference ? ", reference" : ", filtered");
          expect_failed_like(clean_selection, failed,
                             "forwardsel: the singular value decomposition failed (LAPACK dgesvd INFO = 5)", label);
          EXPECT_EQ(failed.error_stream, "error in dinvG: 5\n") << label;
          // Workers busy with other candidates may finish theirs after the failing one.
          if (threads == 1) EXPECT_EQ(rtest::decompositions(), k) << label;
          else EXPECT_GE(rtest::decompositions(), k) << label;
          EXPECT_EQ(running_threads(), 0) << label;
        }
      }
}

namespace {

// Calls `call` once without a fault to count its allocations, then once with each of
// them failing in turn. Each of those must raise an R error that starts with `message`
// before anything is drawn, obtain nothing after the failure, and leave the tables
// that `snapshot` fingerprints exactly as they were before the call.
template <class Call, class Snapshot>
long sweep_allocations(const std::string &message, Call call, Snapshot snapshot) {
  rtest::reset();
  call();
  const long total = varsift::seams::allocations_made.load();
  for (long k = 1; k <= total; ++k) {
    rtest::reset();
    varsift::seams::fail_allocation_number = k;
    const std::string before = snapshot(), label = message + ", allocation " + std::to_string(k);
    try {
      call();
      ADD_FAILURE() << label << ": no error";
    } catch (const rtest::RError &e) {
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << label << ": " << e.what();
    }
    EXPECT_EQ(varsift::seams::allocations_made.load(), k) << label;
    EXPECT_EQ(rtest::host().draws, 0) << label;
    EXPECT_EQ(rtest::host().rng_loads, rtest::host().rng_stores) << label;
    EXPECT_EQ(snapshot(), before) << label;
  }
  return total;
}

// A full model of q columns, the reduced one without its last column, and the residuals
// of the reduced one, for a random response.
fixture::ReducedModel test_tables(int n, int p, int q) { return fixture::reduced_model(n, p, q, 31, 32, false); }

}  // namespace

// Every work table of the test is obtained before the first permutation, so a failure
// draws nothing and leaves the residuals in their order; the read-only tables stay.
TEST(testFreducedmodel, EveryAllocationFailureEndsBeforeAnyDraw) {
  for (int q : {1, 3}) {
    fixture::ReducedModel t = test_tables(9, 2, q);
    const long total = sweep_allocations(
        "testFreducedmodel: memory ran out",
        [&] { testFreducedmodel(t.fit_red, t.proj_red, t.proj_full, t.resid_red, t.x_full, 1.0, 1, 9, q, 19); },
        [&] {
          return fixture::fingerprint(t.resid_red) + fixture::fingerprint(t.x_full) +
                 fixture::fingerprint(t.proj_full) + fixture::fingerprint(t.proj_red) +
                 fixture::fingerprint(t.fit_red);
        });
    EXPECT_GE(total, q == 1 ? 3 : 6) << "q = " << q;  // at least one allocation per work table
    RecordProperty("allocations: q = " + std::to_string(q), static_cast<int>(total));
  }
}

// projX and dinvG obtain everything before they write their result: a failure at any
// allocation leaves the output table exactly as it was, and the input too.
TEST(projX, EveryAllocationFailureLeavesTheOutput) {
  struct Shape { int n, k; };
  for (const Shape s : {Shape{6, 3}, Shape{3, 5}}) {  // tall, and wide hence rank-deficient
    auto x = fixture::make(fixture::random_rows(s.n, s.k, 41));
    auto p = fixture::make(Rows(s.k, std::vector<double>(s.n, kUntouched)));
    const long total = sweep_allocations("projX: memory ran out", [&] { projX(x, p); },
                                         [&] { return fixture::fingerprint(x) + fixture::fingerprint(p); });
    EXPECT_GE(total, 4) << s.n << " x " << s.k;  // the work tables and blocks of the decomposition at least
    RecordProperty("allocations: " + std::to_string(s.n) + " x " + std::to_string(s.k), static_cast<int>(total));
  }
}

TEST(dinvG, EveryAllocationFailureLeavesTheOutput) {
  auto x = fixture::make(fixture::random_rows(5, 4, 43));
  varsift::Table a(4, 4);
  prodmatAtAB(x, a);
  auto g = fixture::make(Rows(4, std::vector<double>(4, kUntouched)));
  const long total = sweep_allocations("dinvG: memory ran out", [&] { dinvG(a, g); },
                                       [&] { return fixture::fingerprint(a) + fixture::fingerprint(g); });
  EXPECT_GE(total, 4);  // the work blocks of the decomposition at least
  RecordProperty("allocations", static_cast<int>(total));
}

// LAPACK's iteration need not end on a table with an infinite cell (diag(Inf, 1, 1)
// never returns): such a table, or one with NaN, is not decomposed, and its inverse is
// NaN in every cell, as NaN arithmetic would make it.
TEST(dinvG, NonFiniteCellsGiveNaNWithoutADecomposition) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const Rows cases[] = {
      {{inf, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{1, 0.5, 0}, {0.5, 1, 0}, {0, 0, -inf}},
      {{2, nan}, {nan, 2}},
  };
  for (const Rows &a_rows : cases) {
    auto a = fixture::make(a_rows);
    const int n = static_cast<int>(a_rows.size());
    auto g = fixture::make(Rows(n, std::vector<double>(n, kUntouched)));
    dinvG(a, g);
    for (const auto &row : fixture::cells(g))
      for (double cell : row) EXPECT_TRUE(std::isnan(cell)) << n << " x " << n;
    EXPECT_EQ(g[0][0], n);
    EXPECT_EQ(rtest::decompositions(), 0);
  }
}

// The input on which the fuzz harness found LAPACK spinning: columns 5 and 6 hold values
// near the largest double, so every model with one of them has an infinite or NaN cross
// product. Those candidates score NaN and are never chosen; the selection goes on with
// the others and ends.
TEST(forwardsel, OverflowingColumnsAreNeverChosen) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Rows x(12, std::vector<double>(8, 0.0)), y(12, std::vector<double>(4, 0.0));
  x[0] = {0, 0, 968597.412109375, -623529.42862344207, 1.7976931348623157e308, 1.7694940268644754e308, 0, 0};
  x[6] = {-999999.99999852921, -1000000, 0, 0, 0, 0, 0, 968627.45098039205};
  x[10] = {0, 0, -356873.03730230592, 7812.5, 1.7976931331815178e308, 0, 0, 0};
  y[2][2] = y[2][3] = -600000;
  y[3][0] = -599999.99999999988;
  // No rule but the data can end it.
  Stops k{18, std::numeric_limits<int>::max(), nan};
  k.R2thresh = k.adjR2thresh = k.R2more = nan;
  const Selection s = call_forwardsel(x, y, k);
  EXPECT_EQ(s.error, "");
  const int steps = steps_started(s.console);
  EXPECT_GE(steps, 3);
  for (int i = 0; i < 8; ++i) {
    if (s.order[i] == kUntouchedOrder) continue;
    EXPECT_NE(s.order[i], 5) << "cell " << i;
    EXPECT_NE(s.order[i], 6) << "cell " << i;
    EXPECT_LT(i, steps) << "cell " << i;
  }
}
