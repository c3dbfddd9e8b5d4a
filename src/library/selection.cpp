// Forward selection driver.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "selection.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "filter.h"
#include "host.h"
#include "permutation.h"
#include "products.h"
#include "projection.h"
#include "scan.h"
#include "threads.h"

namespace varsift {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The data cells of t from the caller's table, laid out as `layout` says: blocks of
// rows shared among the pool's threads (the fresh pages of a large table are then
// touched by several threads, not all by the calling one).
void fill_table(const double *source, Layout layout, tab t, WorkerPool &pool, InterruptPoll &poll) {
  const int rows = rows_of(t), cols = cols_of(t);
  if (cols <= 0 || rows <= 0) return;
  constexpr int kBlockRows = 256;
  const long blocks = (rows + kBlockRows - 1) / kBlockRows;
  const auto fill_rows = [&](int from, int to) {
    if (layout == Layout::kRowAfterRow) {
      for (int r = from; r <= to; ++r)
        std::memcpy(&t[r][1], source + static_cast<std::size_t>(r - 1) * cols, sizeof(double) * cols);
      return;
    }
    // Eight rows at a time, so that each column's cache line is read once.
    constexpr int kRows = 8;
    for (int first = from; first <= to; first += kRows) {
      const int last = std::min(to, first + kRows - 1);
      for (int c = 1; c <= cols; ++c) {
        const double *column = source + static_cast<std::size_t>(c - 1) * rows;
        for (int r = first; r <= last; ++r) t[r][c] = column[r - 1];
      }
    }
  };
  if (blocks < 2 || pool.started() < 2) {
    fill_rows(1, rows);
    return;
  }
  pool.run(
      blocks,
      [&](long block, int) {
        const int from = static_cast<int>(block) * kBlockRows + 1;
        fill_rows(from, std::min(rows, from + kBlockRows - 1));
      },
      poll);
}

void copy_cells(ConstTab from, tab to) {
  const int rows = rows_of(from), cols = cols_of(from);
  for (int r = 1; r <= rows; ++r) std::memcpy(&to[r][1], &from[r][1], sizeof(double) * cols);
}

// C = A B with its rows (or, for a short C, its columns) shared among the pool's threads
// when the product is large enough to be worth it; every cell is the double multiply()
// gives it.
void shared_multiply(ConstTab a, ConstTab b, tab c, WorkerPool &pool, InterruptPoll &poll) {
  const int rows = rows_of(a), cols = cols_of(b);
  const double work = static_cast<double>(rows) * cols * cols_of(a);
  if (pool.started() < 2 || work < 4e6) {
    multiply(a, b, c);
    return;
  }
  const bool by_rows = rows >= cols;
  const int extent = by_rows ? rows : cols;
  const int pieces = std::max(1, std::min(4 * pool.started(), extent / 8));
  pool.run(
      pieces,
      [&](long piece, int) {
        const int first = static_cast<int>(piece * extent / pieces) + 1, last = static_cast<int>((piece + 1) * extent / pieces);
        if (by_rows) multiply_part(a, b, c, first, last - first + 1, 1, cols);
        else multiply_part(a, b, c, 1, rows, first, last - first + 1);
      },
      poll);
}

// Fitted values of y on the columns of x through the pseudo-inverse: coef = proj y,
// fit = x coef.
void fit_through(ConstTab x, ConstTab proj, ConstTab y, tab coef, tab fit, WorkerPool &pool, InterruptPoll &poll) {
  shared_multiply(proj, y, coef, pool, poll);
  shared_multiply(x, coef, fit, pool, poll);
}

// True when the native tests ask for the reference arithmetic alone.
bool reference_only() {
#ifdef VARSIFT_TEST_SEAMS
  return seams::reference_arithmetic;
#else
  return false;
#endif
}

// ---------------------------------------------------------------- terms

// The candidates of a selection: term t (1-based) is the columns first(t) .. first(t) +
// width(t) - 1 of x (1-based). Without the package's terms every column is a term.
class TermLayout {
 public:
  TermLayout(int m, const PackageRules *rules)
      : starts_(rules != nullptr ? rules->term_starts : nullptr), count_(starts_ != nullptr ? rules->terms : m) {}
  int count() const { return count_; }
  int first(int t) const { return starts_ != nullptr ? starts_[t - 1] + 1 : t; }
  int width(int t) const { return starts_ != nullptr ? starts_[t] - starts_[t - 1] : 1; }
  // Terms of several columns are chosen by the adjusted R squared of the enlarged model,
  // which counts the rank each adds; columns alone, by R squared.
  bool by_adjusted() const { return starts_ != nullptr; }

 private:
  const int *starts_;
  int count_;
};

// ---------------------------------------------------------------- console

// The library's lines on R's console, and, for the package, the stop lines and rules
// kept in the outcome.
class Console {
 public:
  Console(bool verbose, SelectionOutcome *outcome) : verbose_(verbose), outcome_(outcome) {}
  void progress(int step) const {
    if (verbose_) host::print("Testing variable %d\n", step);
  }
  void stop(int rule, const char *format, ...) const __attribute__((format(printf, 3, 4))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (verbose_) host::print("%s\n", line);
    if (outcome_ != nullptr) {
      outcome_->lines.emplace_back(line);
      outcome_->rules |= rule;
    }
  }

 private:
  bool verbose_;
  SelectionOutcome *outcome_;
};

// The lines of the closing report after `chosen` steps whose model has `df` degrees of
// freedom (the step count, without the package's terms).
void closing_report(const SelectionInput &in, const Console &console, int chosen, int df, double R2, double adjR2) {
  if (in.max_variables < chosen + 1) console.stop(SelectionOutcome::kK, "Procedure stopped (K criteria)");
  if (in.n <= df + 1)
    console.stop(SelectionOutcome::kRows,
                 "Procedure stopped: number of variables included equals number of rows minus one. "
                 "All is explained ! Redo your analysis with other parameters.");
  if (R2 > in.R2thresh)
    console.stop(SelectionOutcome::kR2thresh,
                 "Procedure stopped (R2thresh criteria) R2cum = %f with %d variables (superior to %f)", R2, chosen,
                 in.R2thresh);
  if (adjR2 > in.adjR2thresh)
    console.stop(SelectionOutcome::kAdjR2thresh,
                 "Procedure stopped (adjR2thresh criteria) adjR2cum = %f with %d variables (superior to %f)", adjR2,
                 chosen, in.adjR2thresh);
}

// ---------------------------------------------------------------- scan

// The phases of a selection of up to K steps on the filters' algebra, for the thread
// count: the scan (the candidates' cross-products with the response and their updates
// at every step, four candidates to an item) and the permutation tests (their products,
// blocks of four, every row order drawn on the calling thread).
int selection_threads(const SelectionInput &in, int K, int allowed) {
  const double n = in.n, m = in.m, p = in.p, r = in.covariate_rank, nperm = std::max(in.nperm, 0);
  const Phase scan{n * m * p + K * (n * m + m * p), (in.m + 3L) / 4};
  const Phase permutations{nperm * n * p * (K * (K + 1.0) / 2 + K * r), (std::max(in.nperm, 0) + 3L) / 4,
                           nperm * n * K};
  return threads_worth(allowed, {scan, permutations});
}

// The threads a selection's pool engages for the work at hand, of the `allowed` it may
// use: the scan's cross-products of every candidate with the response (formed once, at
// the start), or a step's test of a model of q columns. A selection that stops after a
// few steps of little work never starts the threads that K steps would have kept busy.
int scan_threads(const SelectionInput &in, int allowed) {
  const double n = in.n, m = in.m, p = in.p;
  return threads_worth(allowed, {Phase{n * m * p, (in.m + 3L) / 4}});
}
// (Row orders drawn ahead on a thread of their own leave the calling thread only their
// copies into the items, which no worker waits on.)
int test_threads(const SelectionInput &in, int q, int allowed, bool drawn_ahead) {
  const double n = in.n, p = in.p, r = in.covariate_rank, nperm = std::max(in.nperm, 0);
  return threads_worth(allowed,
                       {Phase{nperm * n * p * (q + r), (std::max(in.nperm, 0) + 3L) / 4, drawn_ahead ? 0 : nperm * n}});
}

// Of the candidates that `usable` admits, the first whose score reaches the largest less
// the tie tolerance: scores equal in exact arithmetic but rounded apart tie, and ties go
// to the earlier candidate. -1 when none is admitted.
template <class Usable>
int first_reaching_best(const Vector<double> &scores, Usable usable) {
  int best = -1;
  for (std::size_t c = 0; c < scores.size(); ++c)
    if (usable(c) && (best < 0 || scores[c] > scores[static_cast<std::size_t>(best)])) best = static_cast<int>(c);
  if (best < 0) return -1;
  const double threshold = reaching_threshold(scores[static_cast<std::size_t>(best)]);
  for (std::size_t c = 0; c < scores.size(); ++c)
    if (usable(c) && scores[c] >= threshold) return static_cast<int>(c);
  return best;
}

// The candidate with the highest R squared above 0 (NaN never counts), ties to the
// earlier.
int first_of_best(const Vector<double> &R2) {
  return first_reaching_best(R2, [&](std::size_t c) { return R2[c] > 0; });
}

// The term a step adds: its number (0: none), the R squared and adjusted R squared of the
// enlarged model, and the rank it adds (1 for a column, until the refit says otherwise).
struct Choice {
  int term = 0;
  double R2 = 0, adjR2 = 0;
  int df = 1;
};

// What the scan of every step shares: the candidate tables, the reference scan and its
// filter, the reference's scratch.
class StepScan {
 public:
  StepScan(const SelectionInput &in, const TermLayout &terms, ConstTab x, ConstTab y, int max_model,
           ShufflesAhead &shuffles, WorkerPool &pool, InterruptPoll &poll)
      : in_(in), terms_(terms), x_(x), y_(y), pool_(pool), poll_(poll), max_model_(max_model), scan_(x, y, max_model),
        candidates_(static_cast<std::size_t>(std::max(terms.count(), 1))),
        shuffles_(shuffles) {
    // The first test's shuffles are drawn while the first scan runs.
    shuffles_.begin();
    // The filter proposes the candidates whose reference score may be the best; the
    // reference scores those, and its rule chooses among them.
    if (!reference_only()) filter_ = std::make_unique<ScanFilter>(x, y, max_model, pool, poll);
    filter_counts() = FilterCounts{};
  }

  ScanFilter *filter() const { return filter_.get(); }
  // The library's shuffles of the steps' tests, each drawn ahead while the step before
  // it runs.
  ShufflesAhead &shuffles() { return shuffles_; }
  const ThreadScratch &scratch() const { return *scratch_; }
  // The reference's scratch, n x p tables of four lanes, for models of up to q columns:
  // one slot while the filters leave it little to do (it then runs on the calling
  // thread), one for each thread where it must do all (`full`, which stays once asked).
  // Sized as the steps grow, a quarter ahead, so that a selection of a few steps among
  // many candidates never fills tables for models it does not reach.
  void ready(int q, bool full = false) {
    scan_.reach(q);
    full_ = full_ || full || !filter_;
    const std::size_t need = std::max(scan_.scratch_doubles(q), permutation_scratch_doubles(in_.n, in_.p, std::min(q, max_model_), in_.covariate_rank));
    const int slots = full_ ? pool_.threads() : 1;
    if (scratch_ && scratch_->doubles_per_slot() >= need && scratch_->slots() >= slots) return;
    const std::size_t room = std::max(need, scratch_ ? scratch_->doubles_per_slot() : 0) + need / 4;
    scratch_.reset();
    scratch_ = std::make_unique<ThreadScratch>(slots, room);
  }

  // R squared of every available single column term given the model's `columns` chosen
  // columns (selected[1 .. columns]), into `scores` by term order of `singles`: the
  // contenders the filter leaves scored by the reference, the others 0.
  void score_columns(const IntVector &selected, int columns, const Vector<int> &singles, double *scores) {
    FilterCounts &counts = filter_counts();
    const int count = static_cast<int>(singles.size());
    for (int c = 0; c < count; ++c) candidates_[static_cast<std::size_t>(c)] = terms_.first(singles[static_cast<std::size_t>(c)]);
    const bool filtered = filter_ && filter_->usable();
    if (!filtered) ++counts.reference_steps;
    ready(columns + 1, !filtered);
    // Only the reference's share of a filtered step counts as the reference's time.
    const StepScores reference(scan_, columns + 1, selected.get(), pool_, *scratch_, poll_,
                               filtered ? &counts.reference_seconds : nullptr);
    counts.candidates += count;
    counts.rescored_candidates +=
        settled_scores(filtered ? filter_.get() : nullptr, reference, candidates_.data(), count, scores);
  }

  // The step's choice among the available terms, given the model's columns and its
  // degrees of freedom.
  Choice choose(int step, const IntVector &available, const IntVector &selected, int columns, int model_df) {
    Vector<int> singles, wide;
    for (int t = 1; t <= terms_.count(); ++t) {
      // The tables are sized for models of up to max_model columns; only a model whose
      // terms added less rank than their columns can reach past it, and one so large
      // leaves no residual degrees of freedom anyway.
      if (available[t] < 1 || columns + terms_.width(t) > max_model_) continue;
      (terms_.width(t) == 1 ? singles : wide).push_back(t);
    }
    Vector<double> single_R2(singles.size());
    if (!singles.empty()) score_columns(selected, columns, singles, single_R2.data());
    if (!terms_.by_adjusted()) {
      const int c = first_of_best(single_R2);
      if (c < 0) return Choice{};
      const double R2 = single_R2[static_cast<std::size_t>(c)];
      return Choice{singles[static_cast<std::size_t>(c)], R2, adjusted(R2, step, model_df + 1), 1};
    }
    // Terms of several columns are scored by the reference alone, with the rank each adds.
    Vector<double> wide_R2(wide.size());
    Vector<int> wide_rank(wide.size());
    if (!wide.empty())
      score_wide_terms(x_, y_, selected.get(), columns, in_.rules->term_starts, wide.data(), static_cast<int>(wide.size()),
                       wide_R2.data(), wide_rank.data(), pool_, poll_);
    // Every available term in term order, with its R squared and the rank it adds.
    Vector<Choice> all;
    for (std::size_t a = 0, b = 0; a < singles.size() || b < wide.size();) {
      if (b >= wide.size() || (a < singles.size() && singles[a] < wide[b])) {
        all.push_back(Choice{singles[a], single_R2[a], 0, 1});
        ++a;
      } else {
        all.push_back(Choice{wide[b], wide_R2[b], 0, wide_rank[b] - model_df});
        ++b;
      }
    }
    // The highest adjusted R squared among the terms that explain something and leave
    // residual degrees of freedom; when none does, the highest R squared (the step is then
    // refused for its degrees of freedom).
    Vector<double> adjusted_R2s(all.size()), R2s(all.size());
    Vector<char> usable(all.size());
    for (std::size_t c = 0; c < all.size(); ++c) {
      Choice &choice = all[c];
      choice.adjR2 = adjusted(choice.R2, step, model_df + choice.df);
      adjusted_R2s[c] = choice.adjR2;
      R2s[c] = choice.R2;
      usable[c] = choice.R2 > 0 && std::isfinite(choice.adjR2) &&
                  leaves_residual_df(in_.n, model_df + choice.df, in_.covariate_rank);
    }
    int c = first_reaching_best(adjusted_R2s, [&](std::size_t k) { return usable[k] != 0; });
    if (c < 0) c = first_of_best(R2s);
    return c < 0 ? Choice{} : all[static_cast<std::size_t>(c)];
  }

 private:
  // The adjusted R squared of a model of k degrees of freedom: the library's own for its
  // selection of columns; for the package, counting the covariates' rank too.
  double adjusted(double R2, int step, int k) const {
    if (in_.rules == nullptr) return adjusted_R2(R2, in_.n, step);
    return adjusted_R2_given(R2, in_.n, k, in_.covariate_rank);
  }

  const SelectionInput &in_;
  const TermLayout &terms_;
  ConstTab x_, y_;
  WorkerPool &pool_;
  InterruptPoll &poll_;
  const int max_model_;
  CandidateScan scan_;
  std::unique_ptr<ScanFilter> filter_;
  bool full_ = false;
  std::unique_ptr<ThreadScratch> scratch_;
  IntBlock candidates_;
  ShufflesAhead &shuffles_;
};

}  // namespace

int widest_model(int m, const PackageRules *rules, int steps, int n) {
  const TermLayout terms(m, rules);
  const int most = std::min(terms.count(), steps);
  if (!terms.by_adjusted()) return std::min(most, n - 1);
  Vector<int> widths(static_cast<std::size_t>(terms.count()));
  for (int t = 1; t <= terms.count(); ++t) widths[static_cast<std::size_t>(t - 1)] = terms.width(t);
  std::sort(widths.begin(), widths.end(), std::greater<int>());
  int columns = 0;
  for (int t = 0; t < most; ++t) columns += widths[static_cast<std::size_t>(t)];
  // A model of terms can pass n - 1 columns by its last term, which the rules then refuse.
  return std::min(columns, n - 2 + widths[0]);
}

// ---------------------------------------------------------------- driver

// The models of a step as its test reads them: the full one (the chosen columns, the
// tested term's last) with its pseudo-inverse, and the reduced one's pseudo-inverse, fit
// and residuals; `columns` of the reduced model and `q` of the full, the rank `df` the
// term adds and k = model_size.
struct StepModels {
  ConstTab x_full, proj_full, proj_red, fit_red;
  tab resid_red;
  int columns, q, df, model_size;
};

// The p-value of the step's partial F by permutation, the filter deciding what it can
// bound where the scan's filter holds the step's basis. The filter's tables are formed
// on the threads the scan engaged (a few panels of the response), the permutations run
// on `threads`.
double step_pvalue(const SelectionInput &in, const StepModels &models, double F, StepScan &scan, WorkerPool &pool,
                   int threads, InterruptPoll &poll) {
  const int n = in.n;
  RowOrders *orders = in.orders != nullptr ? in.orders : scan.shuffles().take(poll);
  PermutationTest test{models.fit_red, models.proj_red, models.proj_full, models.x_full, models.resid_red, F,
                       models.df, n, models.model_size, in.nperm, in.covariates, in.covariate_rank, orders};
  test.q_red = models.columns;
  // The residuals are formed afresh for the next step.
  test.shuffle_residuals = false;
  const ScanFilter *filter = scan.filter();
  std::unique_ptr<PermutationFilter> permutations;
  if (filter && filter->usable() && filter->basis().size() == models.q) {
    permutations = std::make_unique<PermutationFilter>(filter->basis(), models.columns, in.covariates,
                                                       in.covariate_rank, models.fit_red, models.resid_red, F,
                                                       models.df, n - models.model_size - models.df, pool, poll);
    test.filter = permutations.get();
  }
  pool.engage(threads);
  scan.ready(models.q, !permutations || !permutations->usable());
  const double pvalue = permutation_pvalue(test, pool, scan.scratch(), poll);
  // The next test's shuffles go on from here.
  scan.shuffles().begin();
  return pvalue;
}

// How a step that passed alpha ends the selection, if it does: the rule (0 for those
// whose lines the closing report gives) and whether the step is accepted.
struct Ending {
  bool ends = false;
  int rule = 0;
  bool accepted = false;
};

// The rules that follow a step's test: the closing report of the library's thresholds
// (R2thresh, K, a model of n - 1 degrees of freedom, adjR2thresh), and for the package
// the double stopping criterion and the degrees of freedom a test needs.
Ending ending_after_test(const SelectionInput &in, const Console &console, const TermLayout &terms,
                         const SelectionOutput &out, int i, int model_df) {
  const int n = in.n;
  const bool all_chosen = i >= terms.count();
  const bool report = !all_chosen && (out.R2cum[i - 1] > in.R2thresh || i >= in.max_variables ||
                                      model_df >= n - 1 || out.adjR2cum[i - 1] > in.adjR2thresh);
  if (report) closing_report(in, console, i, model_df, out.R2cum[i - 1], out.adjR2cum[i - 1]);
  if (in.rules == nullptr) return Ending{all_chosen || report, 0, true};
  // The double stopping criterion: the step that takes the adjusted R squared past that
  // of the model with all of x is not accepted, whatever else its report says.
  if (in.rules->global && report && out.adjR2cum[i - 1] > in.adjR2thresh)
    return Ending{true, SelectionOutcome::kGlobal, false};
  // A step that leaves no residual degrees of freedom, or whose statistic is not a
  // finite number, is no test: it is not accepted.
  const double F = out.Fvalue[i - 1], pvalue = out.pvalue[i - 1];
  if (!leaves_residual_df(n, model_df, in.dfextra) || !std::isfinite(F) || !std::isfinite(pvalue))
    return Ending{true, SelectionOutcome::kDf, false};
  if (report || all_chosen) return Ending{true, report ? 0 : SelectionOutcome::kAll, true};
  return Ending{};
}

namespace {

// The outcome the package keeps, or null for the library's own selection.
SelectionOutcome *kept_outcome(const SelectionInput &in, const SelectionOutput &out) {
  return in.rules != nullptr ? out.outcome : nullptr;
}

// How the selection ended, for the package: the rules (0: those the stop lines recorded),
// the steps accepted, and the step tried last.
void record_end(SelectionOutcome *outcome, int rule, int accepted, const SelectionOutcome::Tried &tried) {
  if (outcome == nullptr) return;
  outcome->rules = rule != 0 ? rule : outcome->rules;
  outcome->accepted = accepted;
  outcome->tried = tried;
}

// Thresholds that leave no step to take: only the closing report is given.
bool no_step_possible(const SelectionInput &in) {
  return in.R2thresh < 0 || in.n < 2 || in.max_variables < 1 || in.adjR2thresh < 0;
}

// What a selection holds from its start to its end: x and the response as the library's
// tables, the terms still available, the columns of the model accepted so far with its
// fitted values and pseudo-inverse (the reduced model of the next step's test), and the
// tables a step fills.
struct SelectionTables {
  SelectionTables(const SelectionInput &in, const TermLayout &terms)
      : x(in.n, in.m), y(in.n, in.p), resid_red(in.n, in.p), fit_red(in.n, in.p), fit_full(in.n, in.p),
        available(terms.count()), selected(in.m), proj_red(1, in.n) {}
  // x and the response from the caller's tables.
  void fill(const SelectionInput &in, WorkerPool &pool, InterruptPoll &poll) {
    fill_table(in.x, in.layout, x, pool, poll);
    fill_table(in.y, in.layout, y, pool, poll);
  }
  Table x, y, resid_red, fit_red, fit_full;
  IntVector available, selected;
  Table proj_red;
};

// The enlarged model a step tests: the accepted columns followed by those of the chosen
// term, its pseudo-inverse, and the coefficients of its fit.
struct EnlargedModel {
  EnlargedModel(int n, int q, int p) : x(n, q), proj(q, n), coef(q, p), q(q) {}
  Table x, proj, coef;
  int q;
};

// The steps of a selection, one take() each, on the tables, the scan and the pool that
// every step shares.
class Steps {
 public:
  Steps(const SelectionInput &in, const SelectionOutput &out, const Console &console, const TermLayout &terms,
        SelectionTables &tables, StepScan &scan, WorkerPool &pool, int allowed, InterruptPoll &poll)
      : in_(in), out_(out), outcome_(kept_outcome(in, out)), console_(console), terms_(terms),
        t_(tables), scan_(scan), pool_(pool), allowed_(allowed), poll_(poll) {
    for (int term = 1; term <= terms.count(); ++term) t_.available[term] = term;
  }

  // Step i (from 1): the scan's choice, the rules that come before its test, the
  // enlarged model and its test, the rules that follow. False once the selection has
  // ended.
  bool take(int i) {
    const Choice best = choose(i);
    // Nothing explains any of the response (a constant response, or NaN data).
    if (best.term == 0) {
      record_end(outcome_, SelectionOutcome::kNothing, i - 1, {});
      return false;
    }
    // With k = model_size, the partial F of a term of rank df has the residual degrees of
    // freedom n - k - df: those of the enlarged model, the centring and dfextra counted.
    const int model_size = model_df_ + in_.dfextra + 1;
    if (gains_too_little(i, best, model_size)) return false;

    EnlargedModel full(in_.n, columns_ + terms_.width(best.term), in_.p);
    const int rank = enlarge(best, full);
    // The rank the term adds: one for a column of the library's own selection.
    const int df = in_.rules != nullptr ? rank - model_df_ : 1;
    if (in_.rules != nullptr && df < 1) {
      // The term lies in the span of the model already chosen: no test can be made of it.
      record_end(outcome_, SelectionOutcome::kDf, i - 1, {best.term, best.R2, best.adjR2, kNaN, kNaN, 0});
      return false;
    }
    record_step(i, best, df);
    fit_enlarged(best, full);
    const double F = partial_F(R2prev_, best.R2, df, in_.n, model_size);
    out_.Fvalue[i - 1] = F;
    const double pvalue = test(full, F, df, model_size);
    out_.pvalue[i - 1] = pvalue;
    accept(full, df);
    if (ends_after_test(i, {best.term, best.R2, best.adjR2, F, pvalue, df})) return false;
    R2prev_ = best.R2;
    return true;
  }

 private:
  // The term step i adds, scored on the threads the scan keeps busy.
  Choice choose(int i) {
    console_.progress(i);
    poll_.begin_unit();
    pool_.engage(scan_threads(in_, allowed_));
    return scan_.choose(i, t_.available, t_.selected, columns_, model_df_);
  }

  // The rule of the least gain in R squared, from the second step on: true (the
  // selection ended) when the chosen term adds less than R2more.
  bool gains_too_little(int i, const Choice &best, int model_size) {
    if (i < 2) return false;
    const double gain = std::fabs(best.R2 - out_.R2cum[i - 2]);
    if (!(gain < in_.R2more)) return false;  // a NaN R2more never stops
    console_.stop(SelectionOutcome::kR2more,
                  "Procedure stopped (R2more criteria): variable %d explains only %f of the variance.", i, gain);
    record_end(outcome_, 0, i - 1,
               {best.term, best.R2, best.adjR2, partial_F(R2prev_, best.R2, best.df, in_.n, model_size), kNaN, best.df});
    return true;
  }

  // The chosen term's columns after the accepted ones, into `full` with its
  // pseudo-inverse; the rank of the enlarged model.
  int enlarge(const Choice &best, EnlargedModel &full) {
    for (int a = 0; a < terms_.width(best.term); ++a) t_.selected[columns_ + 1 + a] = terms_.first(best.term) + a;
    select_columns(t_.x, full.x, t_.selected);
    return pseudo_inverse(full.x, full.proj);
  }

  // The step's cells of the output, and the term taken out of the candidates.
  void record_step(int i, const Choice &best, int df) {
    out_.R2cum[i - 1] = best.R2;
    out_.adjR2cum[i - 1] = best.adjR2;
    out_.order[i - 1] = best.term;
    if (out_.df != nullptr) out_.df[i - 1] = df;
    t_.available[best.term] = 0;
  }

  // The scan's filter takes the term's columns into its basis; the enlarged model's fit,
  // and the residuals of the accepted one.
  void fit_enlarged(const Choice &best, EnlargedModel &full) {
    ScanFilter *filter = scan_.filter();
    if (filter)
      for (int a = 0; a < terms_.width(best.term); ++a) filter->choose(terms_.first(best.term) + a, pool_, poll_);
    fit_through(full.x, full.proj, t_.y, full.coef, t_.fit_full, pool_, poll_);
    for (int r = 1; r <= in_.n; ++r)
      for (int c = 1; c <= in_.p; ++c) t_.resid_red[r][c] = t_.y[r][c] - t_.fit_red[r][c];
  }

  // The p-value of the step's partial F, on the threads its permutations keep busy.
  double test(const EnlargedModel &full, double F, int df, int model_size) {
    const StepModels models{full.x, full.proj, t_.proj_red, t_.fit_red, t_.resid_red, columns_, full.q, df, model_size};
    return step_pvalue(in_, models, F, scan_, pool_, test_threads(in_, full.q, allowed_, scan_.shuffles().drawing()),
                       poll_);
  }

  // The enlarged model becomes the accepted one, the reduced model of the next step's
  // test.
  void accept(const EnlargedModel &full, int df) {
    copy_cells(t_.fit_full, t_.fit_red);
    Table accepted_proj(full.q, in_.n);
    copy_cells(full.proj, accepted_proj);
    t_.proj_red = std::move(accepted_proj);
    columns_ = full.q;
    model_df_ += df;
  }

  // The rules that follow the test of step i: alpha, then those of ending_after_test();
  // true (the selection ended) when one ends it.
  bool ends_after_test(int i, const SelectionOutcome::Tried &this_step) {
    if (this_step.pvalue > in_.alpha) {
      console_.stop(SelectionOutcome::kAlpha,
                    "Procedure stopped (alpha criteria): pvalue for variable %d is %f (superior to %f)", i,
                    this_step.pvalue, in_.alpha);
      out_.order[i - 1] = 0;
      record_end(outcome_, 0, i - 1, this_step);
      return true;
    }
    const Ending ending = ending_after_test(in_, console_, terms_, out_, i, model_df_);
    if (!ending.ends) return false;
    if (ending.accepted) record_end(outcome_, ending.rule, i, {});
    else record_end(outcome_, ending.rule, i - 1, this_step);
    return true;
  }

  const SelectionInput &in_;
  const SelectionOutput &out_;
  SelectionOutcome *outcome_;
  const Console &console_;
  const TermLayout &terms_;
  SelectionTables &t_;
  StepScan &scan_;
  WorkerPool &pool_;
  const int allowed_;
  InterruptPoll &poll_;
  int columns_ = 0, model_df_ = 0;  // of the model accepted so far
  double R2prev_ = 0.0;             // its R squared
};

}  // namespace

void forward_selection(const SelectionInput &in, const SelectionOutput &out, int threads, InterruptPoll &poll) {
  const Console console(in.rules == nullptr || in.rules->verbose, kept_outcome(in, out));
  const TermLayout terms(in.m, in.rules);
  SelectionTables tables(in, terms);
  if (in.m < 1) return;
  if (no_step_possible(in)) {
    closing_report(in, console, 0, 0, 0.0, 0.0);
    record_end(kept_outcome(in, out), 0, 0, {});
    return;
  }

  const int max_model = widest_model(in.m, in.rules, in.max_variables, in.n);
  // The thread that draws the next tests' shuffles ahead is one of the call's threads:
  // it runs only where the call has three or more, and the pool then has one fewer.
  ShufflesAhead shuffles(in.n, in.nperm, in.orders == nullptr && threads >= 3);
  const int allowed = selection_threads(in, max_model, threads - (shuffles.drawing() ? 1 : 0));
  WorkerPool pool(allowed, scan_threads(in, allowed));
  tables.fill(in, pool, poll);
  // Every candidate, the first one included, is scored against the same standardised
  // response: a candidate's score then depends on its model only, never on how many
  // were scored before it, so that equal models score equal and ties go to the lower
  // column.
  standardise(tables.y);
  StepScan scan(in, terms, tables.x, tables.y, max_model, shuffles, pool, poll);
  Steps steps(in, out, console, terms, tables, scan, pool, allowed, poll);
  for (int i = 1; steps.take(i); ++i) {
  }
}

void run_selection(const SelectionInput &in, const SelectionOutput &out, int threads) {
  // Checked before anything is allocated or written.
  if (in.n < 1) throw Failure(formatted("nrow must be at least 1, not %d", in.n));
  if (in.m < 0) throw Failure(formatted("nvar must be at least 0, not %d", in.m));
  if (in.p < 1) throw Failure(formatted("nresp must be at least 1, not %d", in.p));
  if (in.rules != nullptr && in.rules->term_starts != nullptr) {
    const int *starts = in.rules->term_starts, terms = in.rules->terms;
    bool ordered = terms >= 1 && starts[0] == 0 && starts[terms] == in.m;
    for (int t = 0; ordered && t < terms; ++t) ordered = starts[t] < starts[t + 1];
    if (!ordered) throw Failure("the terms must cover the columns of X in order, each with at least one column");
  }
  host::RandomScope generator;
  Progress progress(in.rules != nullptr ? in.rules->progress : nullptr);
  InterruptPoll poll(&progress);
  forward_selection(in, out, threads, poll);
  progress.finish();
}

}  // namespace varsift

// ---------------------------------------------------------------- exported

using namespace varsift;

extern "C" {

double testFreducedmodel(tab fitRed, tab projRed, tab projFull, tab residRed, tab Xfull, double Fobs, int df1,
                         int n, int k, int nperm) {
  double pvalue = 1.0;
  guarded("testFreducedmodel", [&] {
    const int threads = host::thread_count();
    host::RandomScope generator;
    InterruptPoll poll;
    const int rows = rows_of(fitRed), cols = cols_of(fitRed), q = cols_of(Xfull);
    const double cells = static_cast<double>(std::max(nperm, 0)) * rows * cols;
    WorkerPool pool(threads_worth(threads, {Phase{cells * (q + 1), (std::max(nperm, 0) + 3L) / 4, cells / cols}}));
    const ThreadScratch scratch(pool.threads(), permutation_scratch_doubles(rows, cols, q));
    pvalue = permutation_pvalue(PermutationTest{fitRed, projRed, projFull, Xfull, residRed, Fobs, df1, n, k, nperm},
                                pool, scratch, poll);
  });
  return pvalue;
}

void forwardsel(double *X, double *Y, int *nrow, int *nvar, int *nresp, double *pvalue, int *order,
                double *Fvalue, int *nperm, double *R2cum, double *adjR2cum, int *K, double *R2thresh,
                double *adjR2thresh, double *R2more, int *dfextra, double *alpha) {
  guarded("forwardsel", [&] {
    const SelectionInput in{X,       Y,           *nrow,         *nvar,   *nresp,   *nperm,
                            *K,      *R2thresh,   *adjR2thresh,  *R2more, *dfextra, *alpha};
    run_selection(in, SelectionOutput{pvalue, order, Fvalue, R2cum, adjR2cum}, host::thread_count());
  });
}

}  // extern "C"
