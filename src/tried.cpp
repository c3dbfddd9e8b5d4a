// Naming the variable tried last: estimates for every candidate, the library's exact
// scan for the few that matter.
#include "tried.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scan.h"
#include "tables.h"

namespace varsift {

namespace {

// The R squared of y on the chosen columns plus one candidate, estimated from the
// cross-products of the columns with each other, with y and with the column of ones:
// the Cholesky factor of the chosen columns' cross-products is formed once, and each
// candidate adds one row to it. A candidate that adds no direction (its pivot at
// rounding level) scores as the chosen columns alone.
class Estimates {
 public:
  Estimates(const RowTable &x, const RowTable &y, const std::vector<int> &chosen, WorkerPool &pool,
            InterruptPoll &poll)
      : m_(x.cols), p_(y.cols), k_(static_cast<int>(chosen.size())), cells_(static_cast<double>(y.rows) * y.cols) {
    const int n = x.rows;
    xty_.resize(static_cast<std::size_t>(m_) * p_);
    cross_rows(x, y, nullptr, false, xty_.data(), &pool, &poll);
    std::vector<double> chosen_rows(static_cast<std::size_t>(n) * k_);
    for (int r = 0; r < n; ++r)
      for (int a = 0; a < k_; ++a) chosen_rows[static_cast<std::size_t>(r) * k_ + a] = x.row(r)[chosen[a] - 1];
    cross_.resize(static_cast<std::size_t>(k_) * m_);
    if (k_ > 0) cross_rows(RowTable{chosen_rows.data(), n, k_}, x, nullptr, false, cross_.data(), &pool, &poll);
    squares_.assign(static_cast<std::size_t>(m_), 0.0);
    sums_.assign(static_cast<std::size_t>(m_), 0.0);
    for (int r = 0; r < n; ++r) {
      const double *row = x.row(r);
      for (int j = 0; j < m_; ++j) {
        squares_[j] += row[j] * row[j];
        sums_[j] += row[j];
      }
    }
    for (int r = 0; r < y.rows; ++r)
      for (int c = 0; c < p_; ++c) {
        y_sum_ += y.row(r)[c];
        y_squares_ += y.row(r)[c] * y.row(r)[c];
      }
    // The chosen columns' factor, their coordinates of y and of the ones.
    factor_.assign(static_cast<std::size_t>(k_) * k_, 0.0);
    kept_.assign(static_cast<std::size_t>(k_), 0);
    z_.assign(static_cast<std::size_t>(k_) * p_, 0.0);
    w_.assign(static_cast<std::size_t>(k_), 0.0);
    for (int a = 0; a < k_; ++a) {
      std::vector<double> g(static_cast<std::size_t>(a));
      for (int b = 0; b < a; ++b) g[b] = cross_[static_cast<std::size_t>(b) * m_ + (chosen[a] - 1)];
      add_row(a, g.data(), squares_[chosen[a] - 1], &xty_[static_cast<std::size_t>(chosen[a] - 1) * p_],
              sums_[chosen[a] - 1], &factor_[static_cast<std::size_t>(a) * k_], &kept_[a], &z_[static_cast<std::size_t>(a) * p_],
              &w_[a]);
    }
    for (int a = 0; a < k_; ++a) {
      double row_sum = 0;
      for (int c = 0; c < p_; ++c) {
        chosen_squares_ += z_[static_cast<std::size_t>(a) * p_ + c] * z_[static_cast<std::size_t>(a) * p_ + c];
        row_sum += z_[static_cast<std::size_t>(a) * p_ + c];
      }
      chosen_sum_ += w_[a] * row_sum;
    }
  }

  // The estimate for candidate column j (1-based).
  double R2(int j) const {
    std::vector<double> g(static_cast<std::size_t>(k_)), l(static_cast<std::size_t>(k_) + 1), z(static_cast<std::size_t>(p_));
    for (int a = 0; a < k_; ++a) g[a] = cross_[static_cast<std::size_t>(a) * m_ + (j - 1)];
    int kept = 0;
    double w = 0;
    add_row(k_, g.data(), squares_[j - 1], &xty_[static_cast<std::size_t>(j - 1) * p_], sums_[j - 1], l.data(), &kept,
            z.data(), &w);
    double squares = chosen_squares_, sum = chosen_sum_;
    if (kept) {
      double row_sum = 0;
      for (int c = 0; c < p_; ++c) {
        squares += z[c] * z[c];
        row_sum += z[c];
      }
      sum += w * row_sum;
    }
    // The table R squared of y and a projection of it (see GlobalModel::R2).
    const double mean_y = y_sum_ / cells_, mean_fit = sum / cells_;
    const double var_y = y_squares_ / cells_ - mean_y * mean_y, var_fit = squares / cells_ - mean_fit * mean_fit;
    if (!(var_y > 0) || !(var_fit > 0)) return 0.0;
    const double covariance = squares / cells_ - mean_y * mean_fit;
    return covariance * covariance / (var_y * var_fit);
  }

 private:
  // Row a of the factor from the cross-products g (with the a rows before it) and the
  // column's own sum of squares; with it the coordinates of y (xty: the column's
  // cross-products with y) and of the ones (sum: the column's sum).
  void add_row(int a, const double *g, double own, const double *xty, double sum, double *l, int *kept, double *z,
               double *w) const {
    double rest = own;
    for (int b = 0; b < a; ++b) {
      double v = g[b];
      if (kept_[b]) {
        for (int c = 0; c < b; ++c) v -= factor_[static_cast<std::size_t>(b) * k_ + c] * l[c];
        v /= factor_[static_cast<std::size_t>(b) * k_ + b];
      } else {
        v = 0;
      }
      l[b] = v;
      rest -= v * v;
    }
    *kept = rest > 1e-9 * std::max(own, 1e-300);
    if (!*kept) return;
    const double pivot = std::sqrt(rest);
    l[a] = pivot;
    for (int c = 0; c < p_; ++c) {
      double v = xty[c];
      for (int b = 0; b < a; ++b) v -= l[b] * z_[static_cast<std::size_t>(b) * p_ + c];
      z[c] = v / pivot;
    }
    double v = sum;
    for (int b = 0; b < a; ++b) v -= l[b] * w_[b];
    *w = v / pivot;
  }

  int m_, p_, k_;
  double cells_;
  std::vector<double> xty_, cross_, squares_, sums_;
  double y_sum_ = 0, y_squares_ = 0;
  std::vector<double> factor_, z_, w_;
  std::vector<int> kept_;
  double chosen_squares_ = 0, chosen_sum_ = 0;
};

// The library's exact scores of the given candidates: its scan on a table of the chosen
// columns followed by those candidates, and the response standardised as it does.
std::vector<double> exact_R2(const RowTable &x, const RowTable &y, const std::vector<int> &chosen,
                             const std::vector<int> &candidates, const WorkerPool &pool, InterruptPoll &poll) {
  const int n = x.rows, k = static_cast<int>(chosen.size()), count = static_cast<int>(candidates.size());
  Table columns(n, k + count), response(n, y.cols);
  for (int r = 1; r <= n; ++r) {
    const double *row = x.row(r - 1);
    for (int a = 0; a < k; ++a) columns[r][a + 1] = row[chosen[a] - 1];
    for (int c = 0; c < count; ++c) columns[r][k + c + 1] = row[candidates[c] - 1];
    for (int c = 1; c <= y.cols; ++c) response[r][c] = y.row(r - 1)[c - 1];
  }
  standardise(response);
  const CandidateScan scan(columns, response, k + 1);
  // Usually one group of candidates: a pool of its own, no larger than the work.
  WorkerPool exact(std::min<long>(pool.threads(), (count + 3) / 4));
  const ThreadScratch scratch(exact.threads(), scan.scratch_doubles());
  std::vector<int> model(static_cast<std::size_t>(k) + 1), local(static_cast<std::size_t>(count));
  for (int a = 1; a <= k; ++a) model[a] = a;
  for (int c = 0; c < count; ++c) local[c] = k + c + 1;
  std::vector<double> R2(static_cast<std::size_t>(count));
  scan.score(k + 1, model.data(), local.data(), count, R2.data(), exact, scratch, poll);
  return R2;
}

// The scan's choice among scored candidates: the highest score, ties to the lower
// column (the candidates come in column order); NaN never wins.
TriedVariable best_of(const std::vector<int> &candidates, const std::vector<double> &R2) {
  TriedVariable best;
  for (std::size_t c = 0; c < candidates.size(); ++c)
    if (R2[c] > best.R2) best = {candidates[c], R2[c]};
  return best;
}

}  // namespace

TriedVariable tried_variable(const RowTable &x, const RowTable &y, const std::vector<int> &chosen, double recorded,
                             WorkerPool &pool, InterruptPoll &poll) {
  std::vector<char> is_chosen(static_cast<std::size_t>(x.cols) + 1, 0);
  for (int j : chosen) is_chosen[j] = 1;
  std::vector<int> all;
  for (int j = 1; j <= x.cols; ++j)
    if (!is_chosen[j]) all.push_back(j);
  if (all.empty()) return {};

  // Estimates are off the library's doubles by rounding; those near the target are
  // scored exactly. The target is the recorded score, or else the best estimate.
  const Estimates estimates(x, y, chosen, pool, poll);
  std::vector<double> estimate(all.size());
  double best_estimate = -std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < all.size(); ++c) {
    estimate[c] = estimates.R2(all[c]);
    if (estimate[c] > best_estimate) best_estimate = estimate[c];
  }
  const bool known = !std::isnan(recorded);
  const double target = known ? recorded : best_estimate, tolerance = 1e-6;
  std::vector<int> near;
  for (std::size_t c = 0; c < all.size(); ++c)
    if (std::fabs(estimate[c] - target) <= tolerance || (!known && estimate[c] >= target - tolerance))
      near.push_back(all[c]);

  if (!near.empty()) {
    const std::vector<double> R2 = exact_R2(x, y, chosen, near, pool, poll);
    if (known) {
      for (std::size_t c = 0; c < near.size(); ++c)
        if (R2[c] == recorded) return {near[c], R2[c]};
    } else {
      return best_of(near, R2);
    }
  }
  // The estimates missed (a model far out of rounding's reach): the full scan decides.
  const std::vector<double> R2 = exact_R2(x, y, chosen, all, pool, poll);
  if (known)
    for (std::size_t c = 0; c < all.size(); ++c)
      if (R2[c] == recorded) return {all[c], R2[c]};
  return best_of(all, R2);
}

}  // namespace varsift
