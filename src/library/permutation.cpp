// The permutation test, four permutations side by side.
//
// One permutation is a chain of running sums over all N P cells: the two products of
// each model, then the whole-table means and standard deviations of the response and
// of both fits, then the cross-products that give both R squared. Each sum adds one
// cell after the other, so on its own it waits for every addition before the next.
// Four permutations are independent, though: lane l of every vector below holds
// permutation l of a block, and each lane goes through exactly the operations of the
// plain loop of one permutation, in its order. The sums then advance four at a time
// and the divisions of the standardisation, which bound the loop, run four wide.
//
// The permuted response is never stored: each pass rebuilds it from the reduced fit
// and the residual rows, which all lanes share. What a block stores, column after
// column with one vector of four lanes per cell (cell (r, c) of lane l at
// ((c - 1) N + r - 1) 4 + l, the order of the sums), is what the last passes read.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "permutation.h"

#include <algorithm>
#include <cmath>

#include "filter.h"
#include "host.h"
#include "lanes.h"
#include "orders.h"

namespace varsift {

// What every thread reads, laid out for the block kernel; built once per test.
struct ReferenceTables {
  int rows = 0, cols = 0, q = 0;
  int q_red = 0;              // columns of the reduced model: the first q_red of x_full
  int terms = 0;              // q coefficients of the full model, then q_red of the reduced
  ConstTab x_full = nullptr;
  DoubleBlock projections;    // row r - 1: projFull[1..q][r], then projRed[1..q-1][r]
  DoubleBlock fit_columns;    // fitRed, column after column
  DoubleBlock resid_columns;  // residRed as it was on entry, column after column
  // Given covariates: their orthonormal basis, row r - 1 at (r - 1) * covariate_rank,
  // and the identity order in every lane, by which a block reads the residuals it
  // projected off them.
  int covariate_rank = 0;
  DoubleBlock covariates;
  IntBlock identity_orders;
  double cells = 0;
  int df1 = 1, n = 0, k = 0;
  double f_observed = 0;
  double threshold = 0;  // what a permuted F must reach to count
};

namespace {

int reduced_terms(int q) { return q >= 2 ? q - 1 : 0; }


// Where the tables of one block live in a thread's scratch. `first` and `second` hold
// the fits of both models (when stored), then the response and the full fit
// standardised, which the last two passes read. Given covariates, `projected` holds the
// permuted residuals less their share of the covariates, lane after lane and in each
// lane column after column, and `weights` a lane's coordinates of one column on them.
struct BlockTables {
  double *first, *second, *coefficients, *projected, *weights;
};

BlockTables block_tables(double *scratch, int rows, int cols, int terms) {
  const std::size_t cells = static_cast<std::size_t>(rows) * cols * kLanes;
  double *coefficients = scratch + 2 * cells, *projected = coefficients + static_cast<std::size_t>(terms) * cols * kLanes;
  return BlockTables{scratch, scratch + cells, coefficients, projected, projected + cells};
}

// The residual columns that the lanes read, by row: the shared residuals, read in each
// lane's permuted order, or the projected ones of each lane, read in the identity order.
struct LaneColumns {
  const double *lane[kLanes];
};

LaneColumns residual_column(const ReferenceTables &s, const BlockTables &b, int c) {
  const std::size_t rows = static_cast<std::size_t>(s.rows);
  LaneColumns out;
  for (int l = 0; l < kLanes; ++l)
    out.lane[l] = s.covariate_rank > 0 ? b.projected + (static_cast<std::size_t>(l) * s.cols + (c - 1)) * rows
                                       : s.resid_columns.data() + static_cast<std::size_t>(c - 1) * rows;
  return out;
}

// Whole-table mean of each lane from its running sum.
VARSIFT_INLINE void lane_mean(Lanes &mean, const Lanes &sum, double cells) { mean = sum / cells; }


// The permuted response in row r of column c, one permutation a lane:
// fitRed[r][c] + residRed[order_l[r]][c].
VARSIFT_INLINE void response_cell(Lanes &y, const double *fit, const LaneColumns &resid, const int *orders, int r) {
  const int *row_of = orders + static_cast<std::size_t>(r - 1) * kLanes;
  const Lanes shuffled = {resid.lane[0][row_of[0] - 1], resid.lane[1][row_of[1] - 1], resid.lane[2][row_of[2] - 1],
                          resid.lane[3][row_of[3] - 1]};
  y = fit[r - 1] + shuffled;
}

// Given covariates Z (orthonormal columns that the response and the candidates were
// made orthogonal to), a shuffle of the residual rows is not orthogonal to them: each
// lane's permuted residuals e lose their share Z (Z'e) before both models are refitted,
// as Freedman and Lane's test does, so that a permuted F stands on the footing of the
// observed one. Each coordinate is a sum from 0 over ascending rows, each share a sum
// from 0 over ascending columns of Z.
struct ProjectOffCovariates {
  VARSIFT_INLINE void operator()(const ReferenceTables *shared, const BlockTables *tables, const int *orders) const {
    const ReferenceTables &s = *shared;
    const BlockTables &b = *tables;
    const int rows = s.rows, rank = s.covariate_rank;
    for (int c = 1; c <= s.cols; ++c) {
      const double *resid = s.resid_columns.data() + static_cast<std::size_t>(c - 1) * rows;
      for (int a = 0; a < rank; ++a) store_lanes(b.weights + a * kLanes, Lanes{});
      for (int r = 1; r <= rows; ++r) {
        const int *row_of = orders + static_cast<std::size_t>(r - 1) * kLanes;
        const Lanes e = {resid[row_of[0] - 1], resid[row_of[1] - 1], resid[row_of[2] - 1], resid[row_of[3] - 1]};
        const double *z = s.covariates.data() + static_cast<std::size_t>(r - 1) * rank;
        for (int a = 0; a < rank; ++a) {
          Lanes w;
          load_lanes(w, b.weights + a * kLanes);
          w += z[a] * e;
          store_lanes(b.weights + a * kLanes, w);
        }
      }
      for (int r = 1; r <= rows; ++r) {
        const int *row_of = orders + static_cast<std::size_t>(r - 1) * kLanes;
        const Lanes e = {resid[row_of[0] - 1], resid[row_of[1] - 1], resid[row_of[2] - 1], resid[row_of[3] - 1]};
        const double *z = s.covariates.data() + static_cast<std::size_t>(r - 1) * rank;
        Lanes share = Lanes{};
        for (int a = 0; a < rank; ++a) {
          Lanes w;
          load_lanes(w, b.weights + a * kLanes);
          share += z[a] * w;
        }
        const Lanes left = e - share;
        for (int l = 0; l < kLanes; ++l)
          b.projected[(static_cast<std::size_t>(l) * s.cols + (c - 1)) * rows + (r - 1)] = left[l];
      }
    }
  }
};

// coefficient[t][c] = the sum over rows r of projection[r][t] y[r][c], from 0 in
// ascending r, for the terms t0 .. t0 + NT - 1 (none when NT is 0); with the first
// terms, the running sum of the response, column after column.
template <int NT>
VARSIFT_INLINE void project_column(const ReferenceTables &s, const BlockTables &b, const int *orders, int c, int t0,
                                   Lanes &response_sum) {
  const int rows = s.rows;
  const double *fit = s.fit_columns.data() + static_cast<std::size_t>(c - 1) * rows;
  const LaneColumns resid = residual_column(s, b, c);
  Lanes acc[NT > 0 ? NT : 1];
  #pragma GCC unroll 8
  for (int t = 0; t < NT; ++t) acc[t] = Lanes{};
  for (int r = 1; r <= rows; ++r) {
    Lanes y;
    response_cell(y, fit, resid, orders, r);
    if (t0 == 0) response_sum += y;
    const double *p = s.projections.data() + static_cast<std::size_t>(r - 1) * s.terms + t0;
    #pragma GCC unroll 8
    for (int t = 0; t < NT; ++t) acc[t] += p[t] * y;
  }
  #pragma GCC unroll 8
  for (int t = 0; t < NT; ++t)
    store_lanes(b.coefficients + (static_cast<std::size_t>(t0 + t) * s.cols + (c - 1)) * kLanes, acc[t]);
}

// Walks every cell in the order of the sums, column by column and each column from row
// 1 down, handing visit(offset, y, full, red) the permuted response and both fitted
// values of the cell (offset: its place in a block table). Q is the full model's
// column count when the fits are refitted here (each a sum from 0 over ascending
// columns, four rows at a time), 0 when they come from the stored tables.
template <int Q, bool Reduced, class Visit>
VARSIFT_INLINE void each_cell(const ReferenceTables &s, const BlockTables &b, const int *orders, Visit &&visit) {
  const int rows = s.rows;
  const std::size_t term_stride = static_cast<std::size_t>(s.cols) * kLanes;
  for (int c = 1; c <= s.cols; ++c) {
    const double *fit = s.fit_columns.data() + static_cast<std::size_t>(c - 1) * rows;
    const LaneColumns resid = residual_column(s, b, c);
    Lanes full_coef[Q > 0 ? Q : 1], red_coef[Q > 1 ? Q - 1 : 1];
    if constexpr (Q > 0) {
      const double *column = b.coefficients + static_cast<std::size_t>(c - 1) * kLanes;
      #pragma GCC unroll 8
      for (int a = 0; a < Q; ++a) load_lanes(full_coef[a], column + a * term_stride);
      #pragma GCC unroll 8
      for (int a = 0; a < Q - 1; ++a) load_lanes(red_coef[a], column + (Q + a) * term_stride);
    }
    const std::size_t base = static_cast<std::size_t>(c - 1) * rows;
    int r = 1;
    if constexpr (Q > 0) {
      for (; r + 3 <= rows; r += 4) {
        Lanes y[4], full[4], red[4];
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
          response_cell(y[k], fit, resid, orders, r + k);
          const double *x = s.x_full[r + k] + 1;
          full[k] = Lanes{};
          #pragma GCC unroll 8
          for (int a = 0; a < Q; ++a) full[k] += x[a] * full_coef[a];
          red[k] = Lanes{};
          if constexpr (Reduced) {
            #pragma GCC unroll 8
            for (int a = 0; a < Q - 1; ++a) red[k] += x[a] * red_coef[a];
          }
        }
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) visit((base + r - 1 + k) * kLanes, y[k], full[k], red[k]);
      }
    }
    for (; r <= rows; ++r) {
      Lanes y, full = Lanes{}, red = Lanes{};
      response_cell(y, fit, resid, orders, r);
      const std::size_t offset = (base + r - 1) * kLanes;
      if constexpr (Q > 0) {
        const double *x = s.x_full[r] + 1;
        #pragma GCC unroll 8
        for (int a = 0; a < Q; ++a) full += x[a] * full_coef[a];
        if constexpr (Reduced) {
          #pragma GCC unroll 8
          for (int a = 0; a < Q - 1; ++a) red += x[a] * red_coef[a];
        }
      } else {
        load_lanes(full, b.first + offset);
        if constexpr (Reduced) load_lanes(red, b.second + offset);
      }
      visit(offset, y, full, red);
    }
  }
}

// Fitted values of one model stored for the later passes: fit[r][c] = sum over a of
// x[r][a] coef[a][c], from 0 in ascending a, four rows at a time, with their running sum.
VARSIFT_INLINE void store_fits(const ReferenceTables &s, const BlockTables &b, int first_term, int q, double *fit, Lanes &sum) {
  const int rows = s.rows;
  const std::size_t term_stride = static_cast<std::size_t>(s.cols) * kLanes;
  for (int c = 1; c <= s.cols; ++c) {
    const double *column = b.coefficients + (static_cast<std::size_t>(first_term) * s.cols + (c - 1)) * kLanes;
    double *out = fit + static_cast<std::size_t>(c - 1) * rows * kLanes;
    int r = 1;
    for (; r + 3 <= rows; r += 4) {
      const double *x0 = s.x_full[r] + 1, *x1 = s.x_full[r + 1] + 1, *x2 = s.x_full[r + 2] + 1,
                   *x3 = s.x_full[r + 3] + 1;
      Lanes f0 = Lanes{}, f1 = Lanes{}, f2 = Lanes{}, f3 = Lanes{};
      for (int a = 0; a < q; ++a) {
        Lanes coef;
        load_lanes(coef, column + a * term_stride);
        f0 += x0[a] * coef;
        f1 += x1[a] * coef;
        f2 += x2[a] * coef;
        f3 += x3[a] * coef;
      }
      store_lanes(out, f0);
      store_lanes(out + kLanes, f1);
      store_lanes(out + 2 * kLanes, f2);
      store_lanes(out + 3 * kLanes, f3);
      out += 4 * kLanes;
      sum += f0;
      sum += f1;
      sum += f2;
      sum += f3;
    }
    for (; r <= rows; ++r) {
      const double *x = s.x_full[r] + 1;
      Lanes f = Lanes{};
      for (int a = 0; a < q; ++a) {
        Lanes coef;
        load_lanes(coef, column + a * term_stride);
        f += x[a] * coef;
      }
      store_lanes(out, f);
      out += kLanes;
      sum += f;
    }
  }
}

// The permuted response's projections onto both models, up to eight terms a pass over
// the rows, the terms shared out evenly among the passes; its running sum.
VARSIFT_INLINE void project_response(const ReferenceTables &s, const BlockTables &b, const int *orders, Lanes &sum_y) {
  const int passes = (s.terms + 7) / 8, per_pass = passes > 0 ? (s.terms + passes - 1) / passes : 0;
  for (int c = 1; c <= s.cols; ++c) {
    if (s.terms == 0) project_column<0>(s, b, orders, c, 0, sum_y);
    for (int t0 = 0; t0 < s.terms; t0 += per_pass) {
      switch (std::min(per_pass, s.terms - t0)) {
        case 8: project_column<8>(s, b, orders, c, t0, sum_y); break;
        case 7: project_column<7>(s, b, orders, c, t0, sum_y); break;
        case 6: project_column<6>(s, b, orders, c, t0, sum_y); break;
        case 5: project_column<5>(s, b, orders, c, t0, sum_y); break;
        case 4: project_column<4>(s, b, orders, c, t0, sum_y); break;
        case 3: project_column<3>(s, b, orders, c, t0, sum_y); break;
        case 2: project_column<2>(s, b, orders, c, t0, sum_y); break;
        default: project_column<1>(s, b, orders, c, t0, sum_y); break;
      }
    }
  }
}

// The whole-table means and standard deviations of a block's permuted response and of
// both fits, one permutation a lane.
struct LaneMoments {
  Lanes mean_y, mean_full, mean_red;
  Lanes sd_y, sd_full, sd_red;
};

// The three means: the response's from its running sum, the fits' from theirs (the fits
// stored on the way when they are not refitted).
template <int Q, bool Reduced>
VARSIFT_INLINE void block_means(const ReferenceTables &s, const BlockTables &b, const int *orders, const Lanes &sum_y,
                                LaneMoments &m) {
  Lanes sum_full = Lanes{}, sum_red = Lanes{};
  if constexpr (Q > 0) {
    each_cell<Q, Reduced>(s, b, orders, [&](std::size_t, const Lanes &, const Lanes &full, const Lanes &red) {
      sum_full += full;
      if constexpr (Reduced) sum_red += red;
    });
  } else {
    store_fits(s, b, 0, s.q, b.first, sum_full);
    if constexpr (Reduced) store_fits(s, b, s.q, s.q_red, b.second, sum_red);
  }
  const double count = s.cells;
  lane_mean(m.mean_y, sum_y, count);
  lane_mean(m.mean_full, sum_full, count);
  lane_mean(m.mean_red, sum_red, count);
}

// The three standard deviations about those means, each squared deviation divided by
// the cell count before it is added.
template <int Q, bool Reduced>
VARSIFT_INLINE void block_sds(const ReferenceTables &s, const BlockTables &b, const int *orders, LaneMoments &m) {
  const double count = s.cells;
  Lanes var_y = Lanes{}, var_full = Lanes{}, var_red = Lanes{};
  each_cell<Q, Reduced>(s, b, orders, [&](std::size_t, const Lanes &y, const Lanes &full, const Lanes &red) {
    Lanes d = y - m.mean_y;
    var_y += d * d / count;
    d = full - m.mean_full;
    var_full += d * d / count;
    if constexpr (Reduced) {
      d = red - m.mean_red;
      var_red += d * d / count;
    }
  });
  lane_sd(m.sd_y, var_y);
  lane_sd(m.sd_full, var_full);
  lane_sd(m.sd_red, var_red);
}

// One model: the R squared of the response and the full fit.
template <int Q>
VARSIFT_INLINE void one_model_R2(const ReferenceTables &s, const BlockTables &b, const int *orders,
                                 const LaneMoments &m, Lanes &r2_full) {
  const double count = s.cells;
  Lanes cross = Lanes{};
  each_cell<Q, false>(s, b, orders, [&](std::size_t, const Lanes &y, const Lanes &full, const Lanes &) {
    cross += ((y - m.mean_y) / m.sd_y) * ((full - m.mean_full) / m.sd_full);
  });
  const Lanes mean_product = cross / count;
  r2_full = mean_product * mean_product;
}

// The reduced R squared standardises the response and both fits. The response
// standardised once goes to `second` and the standardised full fit to `first`, over the
// stored fits of the same cell once they are read, for the full R squared after it; the
// running sum of the response standardised once goes to `sum_again`.
template <int Q>
VARSIFT_INLINE void reduced_R2(const ReferenceTables &s, const BlockTables &b, const int *orders, const LaneMoments &m,
                               Lanes &r2_red, Lanes &sum_again) {
  const double count = s.cells;
  Lanes cross = Lanes{};
  sum_again = Lanes{};
  each_cell<Q, true>(s, b, orders, [&](std::size_t offset, const Lanes &y, const Lanes &full, const Lanes &red) {
    const Lanes once = (y - m.mean_y) / m.sd_y;
    store_lanes(b.second + offset, once);
    store_lanes(b.first + offset, (full - m.mean_full) / m.sd_full);
    cross += once * ((red - m.mean_red) / m.sd_red);
    sum_again += once;
  });
  const Lanes mean_product = cross / count;
  r2_red = mean_product * mean_product;
}

// The full R squared beside a reduced model standardises the standardised response once
// more, from the tables reduced_R2() stored, against the standardised full fit.
VARSIFT_INLINE void restandardised_R2(const ReferenceTables &s, const BlockTables &b, const Lanes &sum_again,
                                      Lanes &r2_full) {
  const double count = s.cells;
  const std::size_t cells = static_cast<std::size_t>(s.rows) * s.cols;
  Lanes mean_again, var_again = Lanes{};
  lane_mean(mean_again, sum_again, count);
  for (std::size_t i = 0; i < cells; ++i) {
    Lanes once;
    load_lanes(once, b.second + i * kLanes);
    const Lanes d = once - mean_again;
    var_again += d * d / count;
  }
  Lanes sd_again;
  lane_sd(sd_again, var_again);
  Lanes cross = Lanes{};
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t o = i * kLanes;
    Lanes once, full;
    load_lanes(once, b.second + o);
    load_lanes(full, b.first + o);
    cross += ((once - mean_again) / sd_again) * full;
  }
  const Lanes mean_product = cross / count;
  r2_full = mean_product * mean_product;
}

// The R squared pair of one block, four permutations a lane, with the fits refitted in
// each pass (Q > 0: the model's column count) or stored once (Q = 0).
template <int Q, bool Reduced>
struct PermutationBlock {
  VARSIFT_INLINE void operator()(const ReferenceTables *shared, double *scratch, const int *permuted, Lanes *r2_red,
                                 Lanes *r2_full) const {
    const int *orders = permuted;
    const ReferenceTables &s = *shared;
    const BlockTables b = block_tables(scratch, s.rows, s.cols, s.terms);
    // Given covariates the block first projects its permuted residuals off them; every
    // pass then reads those in the identity order.
    if (s.covariate_rank > 0) {
      ProjectOffCovariates{}(&s, &b, permuted);
      orders = s.identity_orders.data();
    }
    Lanes sum_y = Lanes{};
    project_response(s, b, orders, sum_y);
    LaneMoments moments;
    block_means<Q, Reduced>(s, b, orders, sum_y, moments);
    block_sds<Q, Reduced>(s, b, orders, moments);
    if constexpr (!Reduced) {
      one_model_R2<Q>(s, b, orders, moments, *r2_full);
      *r2_red = Lanes{};
    } else {
      Lanes sum_again;
      reduced_R2<Q>(s, b, orders, moments, *r2_red, sum_again);
      restandardised_R2(s, b, sum_again, *r2_full);
    }
  }
};

// The block kernel for a model of q columns. Models of up to four columns are refitted
// in every pass that needs their fitted values (a few multiply-adds a cell, which run
// beside the divisions, where reading stored fits would wait on memory); larger ones
// have their fits stored once.
void permutation_block(const ReferenceTables &s, double *scratch, const int *orders, Lanes *r2_red, Lanes *r2_full) {
  // A tested term of several columns: the reduced model is not the full one less its last
  // column, which the refitting kernels assume.
  if (s.q_red != reduced_terms(s.q)) {
    if (s.q_red > 0) run(PermutationBlock<0, true>{}, &s, scratch, orders, r2_red, r2_full);
    else run(PermutationBlock<0, false>{}, &s, scratch, orders, r2_red, r2_full);
    return;
  }
  switch (s.q) {
    case 1: run(PermutationBlock<1, false>{}, &s, scratch, orders, r2_red, r2_full); return;
    case 2: run(PermutationBlock<2, true>{}, &s, scratch, orders, r2_red, r2_full); return;
    case 3: run(PermutationBlock<3, true>{}, &s, scratch, orders, r2_red, r2_full); return;
    case 4: run(PermutationBlock<4, true>{}, &s, scratch, orders, r2_red, r2_full); return;
    default:
      if (s.q >= 2) run(PermutationBlock<0, true>{}, &s, scratch, orders, r2_red, r2_full);
      else run(PermutationBlock<0, false>{}, &s, scratch, orders, r2_red, r2_full);
  }
}

// What the reference kernel reads: both models' projections, the reduced fit and
// residuals and the covariates, laid out for it.
void reference_tables(const PermutationTest &test, ReferenceTables &s) {
  s.rows = rows_of(test.fit_red);
  s.cols = cols_of(test.fit_red);
  s.q = cols_of(test.x_full);
  s.q_red = test.q_red >= 0 ? test.q_red : reduced_terms(s.q);
  s.terms = s.q + s.q_red;
  s.x_full = test.x_full;
  s.cells = s.rows * s.cols;
  s.df1 = test.df1;
  s.n = test.n;
  s.k = test.k;
  s.f_observed = test.f_observed;
  s.threshold = reaching_threshold(test.f_observed);
  const int rows = s.rows, cols = s.cols, q = s.q;
  s.resid_columns = DoubleBlock(static_cast<std::size_t>(rows) * cols);
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r)
      s.resid_columns[static_cast<std::size_t>(c - 1) * rows + (r - 1)] = test.resid_red[r][c];
  s.projections = DoubleBlock(static_cast<std::size_t>(rows) * s.terms);
  for (int r = 1; r <= rows; ++r) {
    double *p = s.projections.data() + static_cast<std::size_t>(r - 1) * s.terms;
    for (int a = 1; a <= q; ++a) p[a - 1] = test.proj_full[a][r];
    for (int a = 1; a <= s.q_red; ++a) p[q + a - 1] = test.proj_red[a][r];
  }
  s.fit_columns = DoubleBlock(static_cast<std::size_t>(rows) * cols);
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r) s.fit_columns[static_cast<std::size_t>(c - 1) * rows + (r - 1)] = test.fit_red[r][c];
  if (test.covariate_rank > 0) {
    s.covariate_rank = test.covariate_rank;
    const std::size_t cells = static_cast<std::size_t>(rows) * test.covariate_rank;
    s.covariates = DoubleBlock(cells);
    std::copy(test.covariates, test.covariates + cells, s.covariates.data());
    s.identity_orders = IntBlock(static_cast<std::size_t>(rows) * kLanes);
    for (int r = 1; r <= rows; ++r)
      for (int l = 0; l < kLanes; ++l) s.identity_orders[static_cast<std::size_t>(r - 1) * kLanes + l] = r;
  }
}

// The p-value with the filter: every permutation's F from the fast algebra with its
// bound, and those whose bound leaves open whether they reach the observed F evaluated
// again by the reference from their recorded row orders, after the fast pass (so that
// the reference's tables and scratch exist only when some permutation needs them), so
// that the count is the reference's. `last` receives the last row order drawn.
long filtered_exceedances(const PermutationTest &test, RowOrders &source, IntBlock &last, WorkerPool &pool,
                          const ThreadScratch &scratch, InterruptPoll &poll) {
  const PermutationFilter &filter = *test.filter;
  const int rows = rows_of(test.fit_red), threads = pool.started(), block = filter.block(test.nperm, threads);
  const double threshold = reaching_threshold(test.f_observed);
  const long nperm = test.nperm, blocks = (nperm + block - 1) / block;
  const int buffers = static_cast<int>(std::min<long>(blocks, 4L * threads + 2));
  // Orders drawn before the test are read where they lie; others are drawn into the
  // buffers in turn. (Each buffer is drawn into before it is read; the scratch is written
  // by the products before they read it.)
  const int *const drawn = source.drawn();
  IntBlock block_orders(kUnfilled, drawn != nullptr ? 1 : static_cast<std::size_t>(buffers) * block * rows);
  Vector<DoubleBlock> fast;
  fast.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) fast.emplace_back(kUnfilled, filter.scratch_doubles(block));
  Block<long> exceedances(static_cast<std::size_t>(threads));
  // The row orders of the permutations each thread left open, in the order it met them.
  Vector<Vector<int>> open_orders(static_cast<std::size_t>(threads));
  const auto in_block = [&](long b) { return static_cast<int>(std::min<long>(block, nperm - b * block)); };
  const auto orders_of = [&](long b, int buffer) {
    return drawn != nullptr ? drawn + static_cast<std::size_t>(b) * block * rows
                            : block_orders.data() + static_cast<std::size_t>(buffer) * block * rows;
  };
  pool.pipeline(
      blocks, buffers,
      [&](long b, int buffer) {
        if (drawn != nullptr) return;
        int *orders = block_orders.data() + static_cast<std::size_t>(buffer) * block * rows;
        const int used = in_block(b);
        for (int k = 0; k < used; ++k) source.next(orders + static_cast<std::size_t>(k) * rows);
        std::copy_n(orders + static_cast<std::size_t>(used - 1) * rows, rows, last.data());
      },
      [&](long b, int buffer, int slot) {
        const int *orders = orders_of(b, buffer);
        const int used = in_block(b);
        Vector<Bounded> F(static_cast<std::size_t>(used));
        filter.permuted_F(orders, used, fast[static_cast<std::size_t>(slot)].data(), F.data());
        Vector<int> &open = open_orders[static_cast<std::size_t>(slot)];
        for (int k = 0; k < used; ++k) {
          const signed char verdict = reaches(F[static_cast<std::size_t>(k)], threshold);
          if (verdict == 1) ++exceedances[static_cast<std::size_t>(slot)];
          if (verdict < 0) open.insert(open.end(), orders + static_cast<std::size_t>(k) * rows,
                                       orders + static_cast<std::size_t>(k + 1) * rows);
        }
      },
      poll);
  if (drawn != nullptr) std::copy_n(drawn + static_cast<std::size_t>(nperm - 1) * rows, rows, last.data());
  long total = 0;
  for (int t = 0; t < threads; ++t) total += exceedances[static_cast<std::size_t>(t)];

  Vector<int> pending;
  for (const Vector<int> &open : open_orders) pending.insert(pending.end(), open.begin(), open.end());
  const long open = static_cast<long>(pending.size()) / std::max(rows, 1);
  FilterCounts &counts = filter_counts();
  counts.permutations += nperm;
  counts.rescored_permutations += open;
  if (open == 0) return total;
  const Stopwatch timed(&counts.reference_seconds);
  const ReferencePermutedF reference(test);
  const long groups = (open + kLanes - 1) / kLanes;
  Block<long> settled(static_cast<std::size_t>(threads));
  run_with(
      pool, scratch, groups,
      [&](long g, int slot) {
        const int used = static_cast<int>(std::min<long>(kLanes, open - g * kLanes));
        Bounded F[kLanes];
        reference.permuted_F(pending.data() + static_cast<std::size_t>(g) * kLanes * rows, used, scratch.slot(slot), F);
        for (int l = 0; l < used; ++l) settled[static_cast<std::size_t>(slot)] += reaches(F[l], threshold) == 1;
      },
      poll);
  for (int t = 0; t < threads; ++t) total += settled[static_cast<std::size_t>(t)];
  return total;
}

// The row orders of a block of four permutations, 1-based, the four lanes side by side
// in each row. Shuffles accumulate: each starts from the order the previous one left in
// `order`. A last block of fewer permutations repeats its last one in the spare lanes.
void draw_block(RowOrders &source, IntBlock &order, int used, int rows, int *orders) {
  for (int l = 0; l < kLanes; ++l) {
    if (l < used) source.next(order.data());
    for (int r = 1; r <= rows; ++r)
      orders[static_cast<std::size_t>(r - 1) * kLanes + l] = order[static_cast<std::size_t>(r - 1)] + 1;
  }
}

// How many of the `used` permutations of block number `block` reach the observed F: ties
// count, NaN never does.
int block_exceedances(const ReferenceTables &s, double *scratch, const int *orders, long block, int used) {
  Lanes r2_red, r2_full;
  permutation_block(s, scratch, orders, &r2_red, &r2_full);
#ifndef VARSIFT_TEST_SEAMS
  (void)block;  // which places the native tests' record of every permuted F
#endif
  int count = 0;
  for (int l = 0; l < used; ++l) {
    const double f_perm = partial_F(r2_red[l], r2_full[l], s.df1, s.n, s.k);
    if (f_perm >= s.threshold) ++count;
#ifdef VARSIFT_TEST_SEAMS
    if (seams::permuted_F) (*seams::permuted_F)[static_cast<std::size_t>(block * kLanes + l)] = f_perm;
#endif
  }
  return count;
}

// The p-value's count without the filter: every permutation is the reference's,
// computed as its row orders are drawn, those of the blocks in flight, four interleaved.
// `order` receives the last row order drawn, and the residual rows end in it.
long reference_exceedances(const PermutationTest &test, RowOrders &source, IntBlock &order, WorkerPool &pool,
                           const ThreadScratch &scratch, InterruptPoll &poll) {
  const int rows = rows_of(test.fit_red), cols = cols_of(test.fit_red);
  const long blocks = (static_cast<long>(test.nperm) + kLanes - 1) / kLanes;
  const int buffers = static_cast<int>(std::min<long>(blocks, 2L * pool.started() + 2));
  const ReferencePermutedF reference(test);
  const ReferenceTables &s = reference.tables();
  IntBlock block_orders(static_cast<std::size_t>(std::max(buffers, 1)) * rows * kLanes);
  // Exceedances counted by each thread; their sum does not depend on who counted what.
  Block<long> exceedances(static_cast<std::size_t>(pool.started()));

#ifdef VARSIFT_TEST_SEAMS
  if (seams::permuted_F) seams::permuted_F->assign(static_cast<std::size_t>(test.nperm), 0.0);
#endif
  const auto lanes_in = [&](long block) {
    return static_cast<int>(std::min<long>(kLanes, test.nperm - block * kLanes));
  };
  const auto orders_of = [&](int buffer) {
    return block_orders.data() + static_cast<std::size_t>(buffer) * rows * kLanes;
  };
  pool.pipeline(
      blocks, buffers,
      [&](long block, int buffer) { draw_block(source, order, lanes_in(block), rows, orders_of(buffer)); },
      [&](long block, int buffer, int slot) {
        exceedances[static_cast<std::size_t>(slot)] +=
            block_exceedances(s, scratch.slot(slot), orders_of(buffer), block, lanes_in(block));
      },
      poll);

  // The residual rows end in the order of the last shuffle, as if they had been
  // exchanged in place all along.
  for (int r = 1; test.shuffle_residuals && r <= rows; ++r)
    for (int c = 1; c <= cols; ++c)
      test.resid_red[r][c] = s.resid_columns[static_cast<std::size_t>(c - 1) * rows + order[static_cast<std::size_t>(r - 1)]];

  long total = 0;
  for (int slot = 0; slot < pool.started(); ++slot) total += exceedances[static_cast<std::size_t>(slot)];
  return total;
}

// Row r of t (1-based) becomes the row that was at order[r - 1] + 1, in place: each cycle
// of the permutation is followed with one row set aside.
void reorder_rows(tab t, const int *order) {
  const int rows = rows_of(t), cols = cols_of(t);
  Vector<char> placed(static_cast<std::size_t>(rows), 0);
  Vector<double> aside(static_cast<std::size_t>(cols));
  for (int start = 0; start < rows; ++start) {
    if (placed[static_cast<std::size_t>(start)]) continue;
    std::copy_n(&t[start + 1][1], cols, aside.data());
    int to = start;
    for (;;) {
      placed[static_cast<std::size_t>(to)] = 1;
      const int from = order[to];
      if (from == start) {
        std::copy_n(aside.data(), cols, &t[to + 1][1]);
        break;
      }
      std::copy_n(&t[from + 1][1], cols, &t[to + 1][1]);
      to = from;
    }
  }
}

}  // namespace

ReferencePermutedF::ReferencePermutedF(const PermutationTest &test) : tables_(std::make_unique<ReferenceTables>()) {
  reference_tables(test, *tables_);
}

ReferencePermutedF::~ReferencePermutedF() = default;

double ReferencePermutedF::threshold() const { return tables_->threshold; }

void ReferencePermutedF::permuted_F(const int *orders, int count, double *scratch, Bounded *out) const {
  const ReferenceTables &s = *tables_;
  const int rows = s.rows;
  Vector<int> lanes(static_cast<std::size_t>(rows) * kLanes);
  for (int first = 0; first < count; first += kLanes) {
    // A last group of fewer permutations repeats its last one in the spare lanes.
    const int used = std::min(kLanes, count - first);
    for (int l = 0; l < kLanes; ++l) {
      const int *order = orders + static_cast<std::size_t>(first + std::min(l, used - 1)) * rows;
      for (int r = 0; r < rows; ++r) lanes[static_cast<std::size_t>(r) * kLanes + l] = order[r] + 1;
    }
    Lanes r2_red, r2_full;
    permutation_block(s, scratch, lanes.data(), &r2_red, &r2_full);
    for (int l = 0; l < used; ++l) out[first + l] = Bounded::exact(partial_F(r2_red[l], r2_full[l], s.df1, s.n, s.k));
  }
}

std::size_t permutation_scratch_doubles(int rows, int cols, int q, int covariate_rank) {
  const std::size_t cells = static_cast<std::size_t>(rows) * cols;
  const std::size_t terms = static_cast<std::size_t>(q) + reduced_terms(q);
  const std::size_t partial = covariate_rank > 0 ? cells + static_cast<std::size_t>(covariate_rank) : 0;
  return (2 * cells + terms * cols + partial) * kLanes;
}

double permutation_pvalue(const PermutationTest &test, WorkerPool &pool, const ThreadScratch &scratch,
                          InterruptPoll &poll) {
  const int rows = rows_of(test.fit_red);
  // The row orders: the library's own free shuffles unless the test was given a source.
  LibraryShuffles own(rows, test.nperm);
  RowOrders &source = test.orders != nullptr ? *test.orders : own;
  source.start();
  IntBlock order(static_cast<std::size_t>(std::max(rows, 1)));  // the last one drawn, 0-based
  for (int r = 0; r < rows; ++r) order[static_cast<std::size_t>(r)] = r;

  // A p-value must be a probability: no permutation at all gives 1.
  if (test.nperm <= 0) return 1.0;

  if (test.filter != nullptr && test.filter->usable()) {
    const long total = filtered_exceedances(test, source, order, pool, scratch, poll);
    if (test.shuffle_residuals) reorder_rows(test.resid_red, order.data());
    return (total + 1.0) / (test.nperm + 1.0);
  }
  if (test.filter != nullptr) {
    filter_counts().permutations += test.nperm;
    filter_counts().rescored_permutations += test.nperm;
  }
  const long total = reference_exceedances(test, source, order, pool, scratch, poll);
  // An observed F that is not a number is no evidence against the reduced model: its
  // p-value is 1, whatever the permutations gave (they ran all the same, so that the
  // generator moves as for any test).
  if (std::isnan(test.f_observed)) return 1.0;
  return (total + 1.0) / (test.nperm + 1.0);
}

ShufflesAhead::ShufflesAhead(int n, long count, bool wanted)
    : n_(n), count_(count),
      orders_(kUnfilled, wanted && n > 1 && static_cast<double>(n) * count >= kLeastCells &&
                                 static_cast<double>(n) * count <= kMostCells
                             ? static_cast<std::size_t>(n) * count
                             : 0),
      shuffles_(n, count, &drawn_), replay_(orders_.data(), count, n) {
  if (orders_.size() == 0 || !host::copy_generator(start_)) return;
  try {
    thread_ = std::make_unique<Thread>(&ShufflesAhead::main, this);
  } catch (const Failure &) {
    // No thread to spare: every test draws its own.
    thread_.reset();
  }
}

ShufflesAhead::~ShufflesAhead() {
  if (!thread_) return;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    cancel_ = true;
    wake_.notify_all();
  }
  thread_->join();
}

void ShufflesAhead::main(void *self) { static_cast<ShufflesAhead *>(self)->loop(); }

void ShufflesAhead::loop() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!job_ && !stopping_) wake_.wait(mutex_);
    if (stopping_) return;
    {
      MutexUnlock unlocked(mutex_);
      // (Nothing here allocates or throws: the tables were made by the calling thread.)
      drawn_ = start_;
      shuffles_.start();
      for (long k = 0; k < count_ && !cancel_.load(std::memory_order_relaxed); ++k)
        shuffles_.next(orders_.data() + static_cast<std::size_t>(k) * n_);
    }
    job_ = false;
    ready_ = !cancel_;
    done_.notify_all();
  }
}

void ShufflesAhead::settle() {
  if (!job_) return;
  cancel_ = true;
  while (job_) done_.wait(mutex_);
}

void ShufflesAhead::begin() {
  if (!thread_) return;
  MutexLock lock(mutex_);
  settle();
  ready_ = false;
  if (!host::copy_generator(start_)) return;
  cancel_ = false;
  job_ = true;
  wake_.notify_all();
}

RowOrders *ShufflesAhead::take(InterruptPoll &poll) {
  if (!thread_) return nullptr;
  {
    MutexLock lock(mutex_);
    if (!job_ && !ready_) return nullptr;
    // Something drew since the drawing began: its shuffles are not the test's.
    if (!host::generator_is(start_)) {
      settle();
      ready_ = false;
      return nullptr;
    }
  }
  for (;;) {
    {
      MutexLock lock(mutex_);
      if (!job_) break;
      done_.wait_for(mutex_, 2);
    }
    poll.tick();
  }
  MutexLock lock(mutex_);
  if (!ready_) return nullptr;
  ready_ = false;
  host::adopt_generator(drawn_);
  return &replay_;
}

}  // namespace varsift
