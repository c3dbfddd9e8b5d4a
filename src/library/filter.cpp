// The filters of the selection.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varsift {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The reference treats the singular values of X'X at or below this as zero.
constexpr double kReferenceFloor = kSingularValueFloor;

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
  // X'Y, in panels of candidates shared among the threads, y packed once for all; with
  // each panel, its candidates' squared norms and sums.
  // (The packed tables are written whole, their padding included, before they are read:
  // their fresh pages are touched once, by the thread that packs them.)
  UnsetVector<double> y_panels(packed_panels_doubles(rows_, responses_));
  {
    Vector<const double *> y_rows(static_cast<std::size_t>(rows_));
    for (int r = 0; r < rows_; ++r) y_rows[static_cast<std::size_t>(r)] = y[r + 1] + 1;
    pack_panels(y_rows.data(), responses_, rows_, y_panels.data());
  }
  constexpr int kPanel = 48;
  const long panels = (cols_ + kPanel - 1) / kPanel;
  pool.run(
      panels,
      [&](long panel, int) {
        const int first = static_cast<int>(panel) * kPanel, width = std::min(kPanel, cols_ - first);
        Vector<const double *> a(static_cast<std::size_t>(rows_));
        for (int r = 0; r < rows_; ++r) a[static_cast<std::size_t>(r)] = x[r + 1] + 1 + first;
        UnsetVector<double> tiles(packed_tiles_doubles(rows_, width));
        pack_tiles(a.data(), width, rows_, tiles.data());
        fast_cross_packed(tiles.data(), width, y_panels.data(), responses_, rows_,
                          residual_y_.data() + static_cast<std::size_t>(first) * responses_,
                          static_cast<std::size_t>(responses_));
        for (int r = 0; r < rows_; ++r) {
          const double *row = a[static_cast<std::size_t>(r)];
          for (int j = 0; j < width; ++j) {
            squares_[static_cast<std::size_t>(first + j)] += row[j] * row[j];
            residual_ones_[static_cast<std::size_t>(first + j)] += row[j];
          }
        }
      },
      poll);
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
Bounded ScanFilter::estimate(int j) const {
  Bounded e;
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
  e.value = cross * cross / (y_variance_ * fit_variance);

  const int q = basis_.size() + 1;
  const double T = basis_.inverse_norm2();
  const double inverse = T + (T * projected_[at] + 1.0) / rr;
  const double frobenius = basis_.frobenius2() + xx;
  const double condition2 = frobenius * inverse;
  if (!std::isfinite(e.value) || !std::isfinite(condition2) || !(fit_variance > 0) || condition2 * kEps > 1e-4) return e;
  if (!(1.0 / inverse > 16 * kReferenceFloor + 64 * q * kEps * frobenius)) return e;
  e.bound = 64 * kEps * (q * condition2 + cells_ + static_cast<double>(rows_) * q);
#ifdef VARSIFT_TEST_SEAMS
  e.bound *= seams::filter_bound_scale;
#endif
  e.bounded = true;
  return e;
}

void ScanFilter::scores(const int *candidates, int count, Bounded *out) const {
  for (int c = 0; c < count; ++c) out[c] = estimate(candidates[c]);
}

void ScanFilter::choose(int j, WorkerPool &pool, InterruptPoll &poll) {
  if (!usable_) return;
  for (int r = 1; r <= rows_; ++r) column_[static_cast<std::size_t>(r - 1)] = x_[r][j];
  if (!basis_.add(column_.data())) {
    usable_ = false;
    return;
  }
  const double *q = basis_.column(basis_.size() - 1);
  // The new direction's products with every candidate (in panels of candidates shared
  // among the threads), with y and with the ones.
  Vector<double> a(static_cast<std::size_t>(cols_), 0.0), qy(static_cast<std::size_t>(responses_), 0.0);
  constexpr int kPanel = 256;
  const long panels = (cols_ + kPanel - 1) / kPanel;
  pool.run(
      panels,
      [&](long panel, int) {
        const int first = static_cast<int>(panel) * kPanel, last = std::min(cols_, first + kPanel);
        for (int r = 1; r <= rows_; ++r) {
          const double w = q[r - 1], *row = x_[r] + 1;
          for (int i = first; i < last; ++i) a[static_cast<std::size_t>(i)] += w * row[i];
        }
      },
      poll);
  double q_sum = 0;
  for (int r = 1; r <= rows_; ++r) {
    const double w = q[r - 1], *y = y_[r] + 1;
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

// ---------------------------------------------------------------- permutations

PermutationFilter::PermutationFilter(const GrowingBasis &basis, int q_red, const double *covariates,
                                     int covariate_rank, ConstTab fit_red, ConstTab resid_red, double f_observed,
                                     int df1, int df2, WorkerPool &pool, InterruptPoll &poll)
    : rows_(rows_of(fit_red)), cols_(cols_of(fit_red)), q_(basis.size()), q_red_(q_red), r_(covariate_rank),
      z_(q_ + r_),
      cells_(static_cast<double>(rows_of(fit_red)) * cols_of(fit_red)), f_observed_(f_observed),
      df1_(df1), df2_(df2) {
  stack_bases(basis, covariates);
  const Vector<double> on_fit = products_with_fit(fit_red, resid_red, pool, poll);
  fit_on_q_.assign(on_fit.begin(), on_fit.begin() + static_cast<std::ptrdiff_t>(q_) * cols_);
  fit_on_z_.assign(on_fit.begin() + static_cast<std::ptrdiff_t>(q_) * cols_, on_fit.end());
  products_of_bases();
  bound_every_F(basis);
}

void PermutationFilter::stack_bases(const GrowingBasis &basis, const double *covariates) {
  bases_.resize(static_cast<std::size_t>(rows_) * z_);
  for (int row = 0; row < rows_; ++row) {
    double *b = bases_.data() + static_cast<std::size_t>(row) * z_;
    for (int k = 0; k < q_; ++k) b[k] = basis.column(k)[row];
    for (int k = 0; k < r_; ++k) b[q_ + k] = covariates[static_cast<std::size_t>(row) * r_ + k];
  }
}

Vector<const double *> PermutationFilter::base_rows() const {
  Vector<const double *> rows(static_cast<std::size_t>(rows_));
  for (int row = 0; row < rows_; ++row) rows[static_cast<std::size_t>(row)] = bases_.data() + static_cast<std::size_t>(row) * z_;
  return rows;
}

Vector<double> PermutationFilter::products_with_fit(ConstTab fit_red, ConstTab resid_red, WorkerPool &pool,
                                                    InterruptPoll &poll) {
  const int n = rows_, p = cols_;
  Vector<const double *> fit_rows(static_cast<std::size_t>(n)), residual_rows(static_cast<std::size_t>(n));
  for (int row = 0; row < n; ++row) {
    fit_rows[static_cast<std::size_t>(row)] = fit_red[row + 1] + 1;
    residual_rows[static_cast<std::size_t>(row)] = resid_red[row + 1] + 1;
  }
  UnsetVector<double> basis_tiles(packed_tiles_doubles(n, z_));
  Vector<double> on_fit(static_cast<std::size_t>(z_) * p);
  pack_tiles(base_rows().data(), z_, n, basis_tiles.data());
  // Panel by panel of the response columns, shared among the threads: the residuals packed
  // for the fast kernel, [Q Z]'F, and the sums of both tables (combined in panel order).
  residual_panels_.resize(packed_panels_doubles(n, p));
  const int panels = (p + kPanelCols - 1) / kPanelCols;
  Vector<double> panel_sums(static_cast<std::size_t>(panels) * 4, 0.0);
  pool.run(
      panels,
      [&](long panel, int) {
        const int first = static_cast<int>(panel) * kPanelCols, width = std::min(kPanelCols, p - first);
        double *residuals = residual_panels_.data() + static_cast<std::size_t>(panel) * n * kPanelCols;
        Vector<const double *> at(static_cast<std::size_t>(n));
        for (int row = 0; row < n; ++row) at[static_cast<std::size_t>(row)] = residual_rows[static_cast<std::size_t>(row)] + first;
        pack_panels(at.data(), width, n, residuals);
        UnsetVector<double> fit(packed_panels_doubles(n, width));
        Vector<double> product(static_cast<std::size_t>(z_) * width);
        for (int row = 0; row < n; ++row) at[static_cast<std::size_t>(row)] = fit_rows[static_cast<std::size_t>(row)] + first;
        pack_panels(at.data(), width, n, fit.data());
        fast_cross_packed(basis_tiles.data(), z_, fit.data(), width, n, product.data(), static_cast<std::size_t>(width));
        for (int k = 0; k < z_; ++k)
          std::copy_n(product.data() + static_cast<std::size_t>(k) * width, width,
                      on_fit.data() + static_cast<std::size_t>(k) * p + first);
        double *sums = panel_sums.data() + static_cast<std::size_t>(panel) * 4;
        for (int row = 0; row < n; ++row) {
          const double *f = fit_rows[static_cast<std::size_t>(row)] + first, *e = residual_rows[static_cast<std::size_t>(row)] + first;
          for (int c = 0; c < width; ++c) {
            sums[0] += f[c] * f[c];
            sums[1] += f[c];
            sums[2] += e[c] * e[c];
            sums[3] += e[c];
          }
        }
      },
      poll);
  for (int panel = 0; panel < panels; ++panel) {
    const double *sums = panel_sums.data() + static_cast<std::size_t>(panel) * 4;
    fit2_ += sums[0];
    fit_sum_ += sums[1];
    resid2_ += sums[2];
    resid_sum_ += sums[3];
  }
  return on_fit;
}

void PermutationFilter::products_of_bases() {
  // (Q'Z serves only to take the covariates out.)
  Vector<double> on_bases(static_cast<std::size_t>(z_) * z_);
  if (r_ > 0) {
    const Vector<const double *> rows = base_rows();
    fast_cross(rows.data(), z_, rows.data(), z_, rows_, on_bases.data(), static_cast<std::size_t>(z_), false);
  }
  q_on_z_.assign(static_cast<std::size_t>(q_) * r_, 0.0);
  for (int k = 0; k < q_; ++k)
    for (int l = 0; l < r_; ++l) q_on_z_[static_cast<std::size_t>(k) * r_ + l] = on_bases[static_cast<std::size_t>(k) * z_ + q_ + l];
  q_ones_.assign(static_cast<std::size_t>(q_), 0.0);
  z_ones_.assign(static_cast<std::size_t>(r_), 0.0);
  for (int row = 0; row < rows_; ++row) {
    const double *b = bases_.data() + static_cast<std::size_t>(row) * z_;
    for (int k = 0; k < q_; ++k) q_ones_[static_cast<std::size_t>(k)] += b[k];
    for (int l = 0; l < r_; ++l) z_ones_[static_cast<std::size_t>(l)] += b[q_ + l];
  }
}

void PermutationFilter::bound_every_F(const GrowingBasis &basis) {
  // The bound on each R squared, as for the scan (see ScanFilter::estimate), for the full
  // model's basis; the covariates' basis is orthonormal to rounding, which adds its n r.
  const double condition2 = basis.frobenius2() * basis.inverse_norm2();
  const double floor_room = 1.0 / basis.inverse_norm2() - (16 * kReferenceFloor + 64 * q_ * kEps * basis.frobenius2());
  if (q_ < 1 || !std::isfinite(condition2) || condition2 * kEps > 1e-4 || !(floor_room > 0) ||
      !std::isfinite(fit2_ + resid2_) || !(df2_ >= 1) || !std::isfinite(f_observed_)) {
    usable_ = false;
    return;
  }
  delta_ = 64 * kEps * (q_ * condition2 + cells_ + static_cast<double>(rows_) * z_);
#ifdef VARSIFT_TEST_SEAMS
  delta_ *= seams::filter_bound_scale;
#endif
}

int PermutationFilter::block(long nperm, int threads) const { return permutations_per_item(z_, nperm, threads); }

std::size_t PermutationFilter::scratch_doubles(int block) const {
  // A chunk of the scattered bases, and their product with the residuals.
  return scattered_cross_doubles(z_, block, rows_) + static_cast<std::size_t>(z_) * block * cols_;
}

// For each permutation, in exact arithmetic: the permuted response is Y* = F + E', with F
// the reduced model's fit (in the span of the leading q_red columns of Q) and E' the
// shuffled residuals E_pi, less their share Z Z'E_pi of the covariates when there are
// some. With W = [Q Z]'E_pi: Q'Y* = Q'F + W_Q - (Q'Z) W_Z; ||E'||^2 = ||E||^2 - ||W_Z||^2;
// 1'E'1 = 1'E1 - (Z'1)'W_Z 1; <F, E'> = <Q'F, W_Q> - <Z'F, W_Z> (the leading rows, F lying
// in their span). Every R squared of the reference is then a function of ||Y*||^2, 1'Y*1,
// ||Q'Y*||^2 and (Q'1)'(Q'Y*)1 over all of Q (the full model) or its leading columns (the
// reduced one): (fit2/N - mean(Y*) mean(fit))^2 / (var(Y*) var(fit)). Both R squared lie
// within delta of the reference's; with D = R2full - R2red and U = 1 - R2full, the F =
// (D/df1) / (U/df2) then lies within (df2/df1) (2 delta / (U - delta) + |D| delta /
// (U (U - delta))) of it, plus the rounding of that quotient.
void PermutationFilter::permuted_F(const int *orders, int count, double *scratch, Bounded *out) const {
  const int n = rows_, p = cols_, z = z_;
  double *scattered = scratch, *product = scattered + scattered_cross_doubles(z, count, n);
  // Row s of the bases goes to row pi(s) of the scattered ones, so that their product
  // with E is the bases' product with the shuffled E.
  scattered_cross(bases_.data(), z, orders, count, residual_panels_.data(), p, n, product, static_cast<std::size_t>(p),
                  scattered);

  const double N = cells_;
  for (int t = 0; t < count; ++t) {
    const double *W = product + static_cast<std::size_t>(t) * z * p;  // z rows of p
    const double *WZ = W + static_cast<std::size_t>(q_) * p;
    double resid2 = resid2_, resid_sum = resid_sum_, cross = 0;
    for (int l = 0; l < r_; ++l) {
      double row_sum = 0;
      for (int c = 0; c < p; ++c) {
        const double w = WZ[static_cast<std::size_t>(l) * p + c];
        resid2 -= w * w;
        row_sum += w;
        cross -= fit_on_z_[static_cast<std::size_t>(l) * p + c] * w;
      }
      resid_sum -= z_ones_[static_cast<std::size_t>(l)] * row_sum;
    }
    double full2 = 0, full_sum = 0, red2 = 0, red_sum = 0;
    for (int k = 0; k < q_; ++k) {
      double row2 = 0, row_sum = 0;
      for (int c = 0; c < p; ++c) {
        double g = W[static_cast<std::size_t>(k) * p + c];
        if (k < q_red_) cross += fit_on_q_[static_cast<std::size_t>(k) * p + c] * g;
        for (int l = 0; l < r_; ++l) g -= q_on_z_[static_cast<std::size_t>(k) * r_ + l] * WZ[static_cast<std::size_t>(l) * p + c];
        g += fit_on_q_[static_cast<std::size_t>(k) * p + c];
        row2 += g * g;
        row_sum += g;
      }
      full2 += row2;
      full_sum += q_ones_[static_cast<std::size_t>(k)] * row_sum;
      if (k < q_red_) {
        red2 += row2;
        red_sum += q_ones_[static_cast<std::size_t>(k)] * row_sum;
      }
    }
    const double y2 = fit2_ + resid2 + 2 * cross, y_mean = (fit_sum_ + resid_sum) / N;
    const double y_variance = y2 / N - y_mean * y_mean;
    const auto R2_of = [&](double fit2, double fit_sum) {
      const double fit_mean = fit_sum / N, fit_variance = fit2 / N - fit_mean * fit_mean;
      const double c = fit2 / N - y_mean * fit_mean;
      return c * c / (y_variance * fit_variance);
    };
    const double R2full = R2_of(full2, full_sum), R2red = q_red_ >= 1 ? R2_of(red2, red_sum) : 0.0;
    const double D = R2full - R2red, U = 1.0 - R2full;
    const double F = (D / df1_) / (U / df2_);
    const double room = U - delta_;
    Bounded &f = out[t];
    f = Bounded{F, 0, false};
    if (room > 0 && std::isfinite(F) && std::isfinite(R2full) && std::isfinite(R2red)) {
      f.bound = (df2_ / df1_) * (2 * delta_ / room + std::fabs(D) * delta_ / (U * room)) + 16 * kEps * std::fabs(F);
      f.bounded = true;
    }
  }
}

}  // namespace varsift
