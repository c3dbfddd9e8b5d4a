// The filters of the selection.
#include "filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varsift {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The reference treats the singular values of X'X at or below this as zero.
constexpr double kReferenceFloor = 1e-11;

}  // namespace

FilterCounts &filter_counts() {
  static FilterCounts counts;
  return counts;
}

// ---------------------------------------------------------------- the scan

ScanFilter::ScanFilter(ConstTab x, ConstTab y, int max_model, WorkerPool &pool, InterruptPoll &poll)
    : x_(x), rows_(rows_of(y)), cols_(cols_of(x)), responses_(cols_of(y)),
      cells_(static_cast<double>(rows_of(y)) * cols_of(y)), basis_(rows_of(y), std::max(max_model, 1)),
      squares_(static_cast<std::size_t>(cols_), 0.0), projected_(static_cast<std::size_t>(cols_), 0.0),
      residual_ones_(static_cast<std::size_t>(cols_), 0.0),
      residual_y_(static_cast<std::size_t>(cols_) * responses_, 0.0), column_(static_cast<std::size_t>(rows_)) {
  y_ = y;
  // X'Y, in panels of candidates shared among the threads.
  constexpr int kPanel = 48;
  const long panels = (cols_ + kPanel - 1) / kPanel;
  pool.run(
      panels,
      [&](long panel, int) {
        const int first = static_cast<int>(panel) * kPanel, width = std::min(kPanel, cols_ - first);
        std::vector<const double *> a(static_cast<std::size_t>(rows_)), b(static_cast<std::size_t>(rows_));
        for (int r = 0; r < rows_; ++r) {
          a[static_cast<std::size_t>(r)] = x[r + 1] + 1 + first;
          b[static_cast<std::size_t>(r)] = y[r + 1] + 1;
        }
        fast_cross(a.data(), width, b.data(), responses_, rows_, residual_y_.data() + static_cast<std::size_t>(first) * responses_,
                   static_cast<std::size_t>(responses_), false);
      },
      poll);
  for (int r = 1; r <= rows_; ++r) {
    const double *row = x[r] + 1;
    for (int j = 0; j < cols_; ++j) {
      squares_[static_cast<std::size_t>(j)] += row[j] * row[j];
      residual_ones_[static_cast<std::size_t>(j)] += row[j];
    }
  }
  residual_ = squares_;
  double sum = 0, squares = 0;
  for (int r = 1; r <= rows_; ++r)
    for (int c = 1; c <= responses_; ++c) {
      sum += y[r][c];
      squares += y[r][c] * y[r][c];
    }
  y_mean_ = sum / cells_;
  y_variance_ = squares / cells_ - y_mean_ * y_mean_;
  if (!std::isfinite(y_mean_) || !(y_variance_ > 0) || !std::isfinite(y_variance_)) usable_ = false;
}

// The estimate of a candidate's score is what exact arithmetic gives for the reference's
// definition: with F the fit of y on Q and r_j, ||F||^2 = ||Q'y||^2 + ||r_j'y||^2 / ||r_j||^2
// and 1'F1 = (Q'1)'(Q'y)1 + (r_j'1)(r_j'y)1 / ||r_j||^2, and R2 = (||F||^2/N - mean(y)
// mean(F))^2 / (var(y) var(F)), every mean and variance over the N cells.
//
// The bound. The reference fits through the normal equations (an SVD of X'X, then
// products), whose fitted values lie within about q eps kappa^2 ||y|| of the exact ones
// for q columns of condition number kappa, and it forms its sums over the N cells one
// after the other, each within about N eps of its value; the estimate's own errors are
// of the same kinds (the basis is orthonormal to about eps, its residuals within eps
// kappa, its cross-products within n eps). R2 is a smooth function of these sums, of
// relative size at most a few, so both lie within a few times eps (q kappa^2 + N + n q)
// of the exact R2, and so within that of each other; the bound takes 64 times it, far
// above what the corpus of the tests meets. kappa^2 <= ||X||_F^2 ||R^-1||_F^2, and for
// the basis with r_j added, ||R^-1||_F^2 <= T + (T ||Q'x_j||^2 + 1) / ||r_j||^2 with T that
// of the basis. The bound cannot be trusted, and the reference scores the candidate,
// when its residual is at rounding level of its norm, when kappa^2 eps is not small, when
// anything is not finite, and when the smallest singular value of X'X might lie near
// the reference's floor of 1e-11, where it drops directions that exact arithmetic keeps.
ScanFilter::Estimate ScanFilter::estimate(int j) const {
  Estimate e;
  const std::size_t at = static_cast<std::size_t>(j - 1);
  const double rr = residual_[at], xx = squares_[at];
  if (!(rr > 1e-8 * xx) || !std::isfinite(xx) || !(xx > 0)) return e;
  const double *ry = residual_y_.data() + at * responses_;
  double ry2 = 0, ry_sum = 0;
  for (int c = 0; c < responses_; ++c) {
    ry2 += ry[c] * ry[c];
    ry_sum += ry[c];
  }
  const double fit2 = basis_y2_ + ry2 / rr, fit_sum = basis_sum_ + residual_ones_[at] * ry_sum / rr;
  const double fit_mean = fit_sum / cells_, fit_variance = fit2 / cells_ - fit_mean * fit_mean;
  const double cross = fit2 / cells_ - y_mean_ * fit_mean;
  e.R2 = cross * cross / (y_variance_ * fit_variance);

  const int q = basis_.size() + 1;
  const double T = basis_.inverse_norm2();
  const double inverse = T + (T * projected_[at] + 1.0) / rr;
  const double frobenius = basis_.frobenius2() + xx;
  const double condition2 = frobenius * inverse;
  if (!std::isfinite(e.R2) || !std::isfinite(condition2) || !(fit_variance > 0) || condition2 * kEps > 1e-4) return e;
  if (!(1.0 / inverse > 16 * kReferenceFloor + 64 * q * kEps * frobenius)) return e;
  e.bound = 64 * kEps * (q * condition2 + cells_ + static_cast<double>(rows_) * q);
#ifdef VARSIFT_TEST_SEAMS
  e.bound *= seams::filter_bound_scale;
#endif
  e.bounded = true;
  return e;
}

void ScanFilter::contenders(const int *candidates, int count, std::vector<int> &out) const {
  out.clear();
  std::vector<Estimate> estimates(static_cast<std::size_t>(count));
  double best_lower = 0;  // the reference chooses nothing at or below 0
  for (int c = 0; c < count; ++c) {
    estimates[static_cast<std::size_t>(c)] = estimate(candidates[c]);
    const Estimate &e = estimates[static_cast<std::size_t>(c)];
    if (e.bounded) best_lower = std::max(best_lower, e.R2 - e.bound);
  }
  for (int c = 0; c < count; ++c) {
    const Estimate &e = estimates[static_cast<std::size_t>(c)];
    if (!e.bounded || e.R2 + e.bound >= best_lower) out.push_back(candidates[c]);
  }
}

void ScanFilter::choose(int j) {
  if (!usable_) return;
  for (int r = 1; r <= rows_; ++r) column_[static_cast<std::size_t>(r - 1)] = x_[r][j];
  if (!basis_.add(column_.data())) {
    usable_ = false;
    return;
  }
  const double *q = basis_.column(basis_.size() - 1);
  // The new direction's products with every candidate, with y and with the ones.
  std::vector<double> a(static_cast<std::size_t>(cols_), 0.0), qy(static_cast<std::size_t>(responses_), 0.0);
  double q_sum = 0;
  for (int r = 1; r <= rows_; ++r) {
    const double w = q[r - 1], *row = x_[r] + 1, *y = y_[r] + 1;
    for (int i = 0; i < cols_; ++i) a[static_cast<std::size_t>(i)] += w * row[i];
    for (int c = 0; c < responses_; ++c) qy[static_cast<std::size_t>(c)] += w * y[c];
    q_sum += w;
  }
  double qy2 = 0, qy_sum = 0;
  for (double v : qy) {
    qy2 += v * v;
    qy_sum += v;
  }
  basis_y2_ += qy2;
  basis_sum_ += q_sum * qy_sum;
  for (int i = 0; i < cols_; ++i) {
    const double ai = a[static_cast<std::size_t>(i)];
    projected_[static_cast<std::size_t>(i)] += ai * ai;
    residual_[static_cast<std::size_t>(i)] = squares_[static_cast<std::size_t>(i)] - projected_[static_cast<std::size_t>(i)];
    residual_ones_[static_cast<std::size_t>(i)] -= ai * q_sum;
    double *ry = residual_y_.data() + static_cast<std::size_t>(i) * responses_;
    for (int c = 0; c < responses_; ++c) ry[c] -= ai * qy[static_cast<std::size_t>(c)];
  }
}

}  // namespace varsift
