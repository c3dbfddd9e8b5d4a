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
// Tables of a block are stored column after column, one vector of four lanes per
// cell: cell (r, c) of lane l at ((c - 1) N + r - 1) 4 + l. The sums run in that order.
#include "permutation.h"

#include <algorithm>
#include <cmath>

#include "lanes.h"

namespace varsift {

ThreadScratch::ThreadScratch(int slots, std::size_t doubles_per_slot) : doubles_per_slot_(doubles_per_slot) {
  blocks_.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) blocks_.emplace_back(doubles_per_slot > 0 ? doubles_per_slot : 1);
}

namespace {

int reduced_terms(int q) { return q >= 2 ? q - 1 : 0; }

// What every thread reads, laid out for the block kernel; built once per test.
struct Shared {
  int rows = 0, cols = 0, q = 0;
  int terms = 0;              // q coefficients of the full model, then q - 1 of the reduced
  ConstTab x_full = nullptr;  // the reduced model uses its first q - 1 columns
  DoubleBlock projections;    // row r - 1: projFull[1..q][r], then projRed[1..q-1][r]
  DoubleBlock fit_columns;    // fitRed, column after column
  DoubleBlock resid_columns;  // residRed as it was on entry, column after column
  double cells = 0;
  int df1 = 1, n = 0, k = 0;
  double f_observed = 0;
};

// Where the tables of one block live in a thread's scratch.
struct BlockTables {
  double *response, *fit_full, *fit_red, *coefficients;
};

BlockTables block_tables(double *scratch, int rows, int cols, int q) {
  const std::size_t cells = static_cast<std::size_t>(rows) * cols * kLanes;
  BlockTables t;
  t.response = scratch;
  t.fit_full = scratch + cells;
  t.fit_red = scratch + 2 * cells;
  t.coefficients = scratch + (q >= 2 ? 3 : 2) * cells;
  return t;
}

VARSIFT_INLINE double *at(double *table, int rows, int r, int c) {
  return table + (static_cast<std::size_t>(c - 1) * rows + (r - 1)) * kLanes;
}

// Whole-table mean of each lane from its running sum.
VARSIFT_INLINE void lane_mean(Lanes &mean, const Lanes &sum, double cells) { mean = sum / cells; }

// A constant table is only centred, and a NaN variance keeps its NaN.
VARSIFT_INLINE void lane_sd(Lanes &sd, const Lanes &variance) {
  for (int l = 0; l < kLanes; ++l) sd[l] = variance[l] <= 0.0 ? 1.0 : std::sqrt(variance[l]);
}

// coefficient[t][c] = the sum over rows r of projection[r][t] y[r][c], from 0 in
// ascending r, for the terms t0 .. t0 + NT - 1 (none when NT is 0); with the first
// terms the permuted response of column c is built, stored and added to its running
// sum on the way.
template <int NT>
VARSIFT_INLINE void project_column(const Shared &s, const BlockTables &b, const int *orders, int c, int t0,
                                   Lanes &response_sum) {
  const int rows = s.rows;
  const double *fit = s.fit_columns.data() + static_cast<std::size_t>(c - 1) * rows;
  const double *resid = s.resid_columns.data() + static_cast<std::size_t>(c - 1) * rows;
  Lanes acc[NT > 0 ? NT : 1];
  #pragma GCC unroll 8
  for (int t = 0; t < NT; ++t) acc[t] = Lanes{};
  for (int r = 1; r <= rows; ++r) {
    double *cell = at(b.response, rows, r, c);
    Lanes y;
    if (t0 == 0) {
      const int *row_of = orders + static_cast<std::size_t>(r - 1) * kLanes;
      const Lanes shuffled = {resid[row_of[0] - 1], resid[row_of[1] - 1], resid[row_of[2] - 1],
                              resid[row_of[3] - 1]};
      y = fit[r - 1] + shuffled;
      store_lanes(cell, y);
      response_sum += y;
    } else {
      load_lanes(y, cell);
    }
    const double *p = s.projections.data() + static_cast<std::size_t>(r - 1) * s.terms + t0;
    #pragma GCC unroll 8
    for (int t = 0; t < NT; ++t) acc[t] += p[t] * y;
  }
  #pragma GCC unroll 8
  for (int t = 0; t < NT; ++t) store_lanes(b.coefficients + (static_cast<std::size_t>(t0 + t) * s.cols + (c - 1)) * kLanes, acc[t]);
}

// Fitted values of one model: fit[r][c] = sum over a of x[r][a] coef[a][c], from 0 in
// ascending a, into the block table, with their running sum. Four rows at a time, so
// that four sums advance together and each coefficient is loaded once for them.
VARSIFT_INLINE void fit_model(const Shared &s, const BlockTables &b, int first_term, int q, double *fit, Lanes &sum) {
  const int rows = s.rows;
  const std::size_t term_stride = static_cast<std::size_t>(s.cols) * kLanes;
  for (int c = 1; c <= s.cols; ++c) {
    const double *column = b.coefficients + (static_cast<std::size_t>(first_term) * s.cols + (c - 1)) * kLanes;
    double *out = at(fit, rows, 1, c);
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

// The R squared pair of one block, four lanes. Returns in r2_red and r2_full.
struct PermutationBlock {
  VARSIFT_INLINE void operator()(const Shared *shared, double *scratch, const int *orders, Lanes *r2_red,
                                 Lanes *r2_full) const {
    const Shared &s = *shared;
    const int rows = s.rows, cols = s.cols, q = s.q;
    const bool reduced = q >= 2;
    const BlockTables b = block_tables(scratch, rows, cols, q);
    const std::size_t cells = static_cast<std::size_t>(rows) * cols;
    const double count = s.cells;

    // The permuted response and its projections onto both models, up to eight terms
    // a pass over the rows, the terms shared out evenly among the passes.
    Lanes sum_y = Lanes{};
    const int passes = (s.terms + 7) / 8, per_pass = passes > 0 ? (s.terms + passes - 1) / passes : 0;
    for (int c = 1; c <= cols; ++c) {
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

    // Fitted values, their sums, then the three whole-table means.
    Lanes sum_full = Lanes{}, sum_red = Lanes{};
    fit_model(s, b, 0, q, b.fit_full, sum_full);
    if (reduced) fit_model(s, b, q, q - 1, b.fit_red, sum_red);
    Lanes mean_y, mean_full, mean_red;
    lane_mean(mean_y, sum_y, count);
    lane_mean(mean_full, sum_full, count);
    lane_mean(mean_red, sum_red, count);

    // The three variances about those means, each squared deviation divided by the
    // cell count before it is added.
    Lanes var_y = Lanes{}, var_full = Lanes{}, var_red = Lanes{};
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t o = i * kLanes;
      Lanes y, f, d;
      load_lanes(y, b.response + o);
      load_lanes(f, b.fit_full + o);
      d = y - mean_y;
      var_y += d * d / count;
      d = f - mean_full;
      var_full += d * d / count;
      if (reduced) {
        Lanes g;
        load_lanes(g, b.fit_red + o);
        d = g - mean_red;
        var_red += d * d / count;
      }
    }
    Lanes sd_y, sd_full, sd_red;
    lane_sd(sd_y, var_y);
    lane_sd(sd_full, var_full);
    lane_sd(sd_red, var_red);

    if (!reduced) {
      // One model: the R squared of the response and the full fit.
      Lanes cross = Lanes{};
      for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t o = i * kLanes;
        Lanes y, f;
        load_lanes(y, b.response + o);
        load_lanes(f, b.fit_full + o);
        cross += ((y - mean_y) / sd_y) * ((f - mean_full) / sd_full);
      }
      const Lanes mean_product = cross / count;
      *r2_full = mean_product * mean_product;
      *r2_red = Lanes{};
      return;
    }

    // The reduced R squared standardises the response and both fits; the full one
    // standardises that standardised response once more.
    Lanes cross = Lanes{}, sum_again = Lanes{};
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t o = i * kLanes;
      Lanes y, f, g;
      load_lanes(y, b.response + o);
      load_lanes(f, b.fit_full + o);
      load_lanes(g, b.fit_red + o);
      const Lanes once = (y - mean_y) / sd_y;
      store_lanes(b.response + o, once);
      store_lanes(b.fit_full + o, (f - mean_full) / sd_full);
      cross += once * ((g - mean_red) / sd_red);
      sum_again += once;
    }
    Lanes mean_product = cross / count;
    *r2_red = mean_product * mean_product;

    Lanes mean_again, var_again = Lanes{};
    lane_mean(mean_again, sum_again, count);
    for (std::size_t i = 0; i < cells; ++i) {
      Lanes once;
      load_lanes(once, b.response + i * kLanes);
      const Lanes d = once - mean_again;
      var_again += d * d / count;
    }
    Lanes sd_again;
    lane_sd(sd_again, var_again);
    cross = Lanes{};
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t o = i * kLanes;
      Lanes once, f;
      load_lanes(once, b.response + o);
      load_lanes(f, b.fit_full + o);
      cross += ((once - mean_again) / sd_again) * f;
    }
    mean_product = cross / count;
    *r2_full = mean_product * mean_product;
  }
};

// The draws of one permutation: a Fisher-Yates shuffle of the current row order, the
// shuffle that the rows of the residuals would undergo.
void shuffle_order(int *order, int rows) {
  for (int i = rows; i >= 2; --i) {
    const double u = draw_int15() / 32767.0;
    int j = static_cast<int>(u * i + 1);
    if (j > i) j = i;  // reached only by the draw 32767
    std::swap(order[i], order[j]);
  }
}

}  // namespace

std::size_t permutation_scratch_doubles(int rows, int cols, int q) {
  const std::size_t cells = static_cast<std::size_t>(rows) * cols;
  const std::size_t terms = static_cast<std::size_t>(q) + reduced_terms(q);
  return ((q >= 2 ? 3 : 2) * cells + terms * cols) * kLanes;
}

double permutation_pvalue(const PermutationTest &test, WorkerPool &pool, const ThreadScratch &scratch,
                          InterruptPoll &poll) {
  Shared s;
  s.rows = rows_of(test.fit_red);
  s.cols = cols_of(test.fit_red);
  s.q = cols_of(test.x_full);
  s.terms = s.q + reduced_terms(s.q);
  s.x_full = test.x_full;
  s.cells = s.rows * s.cols;
  s.df1 = test.df1;
  s.n = test.n;
  s.k = test.k;
  s.f_observed = test.f_observed;
  const int rows = s.rows, cols = s.cols, q = s.q;

  s.projections = DoubleBlock(static_cast<std::size_t>(rows) * s.terms);
  for (int r = 1; r <= rows; ++r) {
    double *p = s.projections.data() + static_cast<std::size_t>(r - 1) * s.terms;
    for (int a = 1; a <= q; ++a) p[a - 1] = test.proj_full[a][r];
    for (int a = 1; a <= reduced_terms(q); ++a) p[q + a - 1] = test.proj_red[a][r];
  }
  s.fit_columns = DoubleBlock(static_cast<std::size_t>(rows) * cols);
  s.resid_columns = DoubleBlock(static_cast<std::size_t>(rows) * cols);
  for (int c = 1; c <= cols; ++c)
    for (int r = 1; r <= rows; ++r) {
      const std::size_t i = static_cast<std::size_t>(c - 1) * rows + (r - 1);
      s.fit_columns[i] = test.fit_red[r][c];
      s.resid_columns[i] = test.resid_red[r][c];
    }

  const long blocks = test.nperm > 0 ? (static_cast<long>(test.nperm) + kLanes - 1) / kLanes : 0;
  const int buffers = static_cast<int>(std::min<long>(blocks, 2L * pool.threads() + 2));
  // Row orders: the current one, and those of the blocks in flight, four interleaved.
  IntBlock order(static_cast<std::size_t>(rows) + 1);
  for (int r = 1; r <= rows; ++r) order[r] = r;
  IntBlock block_orders(static_cast<std::size_t>(std::max(buffers, 1)) * rows * kLanes);
  // Exceedances counted by each thread; their sum does not depend on who counted what.
  Block<long> exceedances(static_cast<std::size_t>(pool.threads()));

  // A p-value must be a probability: no permutation at all gives 1.
  if (test.nperm <= 0) return 1.0;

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
      [&](long block, int buffer) {
        int *orders = orders_of(buffer);
        const int used = lanes_in(block);
        for (int l = 0; l < kLanes; ++l) {
          // Shuffles accumulate: each starts from the order the previous one left. A last
          // block of fewer permutations repeats its last one in the spare lanes.
          if (l < used) shuffle_order(order.data(), rows);
          for (int r = 1; r <= rows; ++r) orders[static_cast<std::size_t>(r - 1) * kLanes + l] = order[r];
        }
      },
      [&](long block, int buffer, int slot) {
        Lanes r2_red, r2_full;
        run(PermutationBlock{}, &s, scratch.slot(slot), static_cast<const int *>(orders_of(buffer)), &r2_red,
            &r2_full);
        int count = 0;
        for (int l = 0; l < lanes_in(block); ++l) {
          const double f_perm = partial_F(r2_red[l], r2_full[l], s.df1, s.n, s.k);
          if (f_perm >= s.f_observed) ++count;  // equality counts, NaN never does
#ifdef VARSIFT_TEST_SEAMS
          if (seams::permuted_F) (*seams::permuted_F)[static_cast<std::size_t>(block * kLanes + l)] = f_perm;
#endif
        }
        exceedances[static_cast<std::size_t>(slot)] += count;
      },
      poll);

  // The residual rows end in the order of the last shuffle, as if they had been
  // exchanged in place all along.
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c)
      test.resid_red[r][c] = s.resid_columns[static_cast<std::size_t>(c - 1) * rows + (order[r] - 1)];

  long total = 0;
  for (int slot = 0; slot < pool.threads(); ++slot) total += exceedances[static_cast<std::size_t>(slot)];
  return (total + 1.0) / (test.nperm + 1.0);
}

}  // namespace varsift
