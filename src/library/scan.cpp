// The candidate scan, four candidates side by side.
//
// A candidate's model is the chosen columns followed by the candidate. Its score is
// what the plain computation gives: X'X, the generalised inverse G through LAPACK,
// the pseudo-inverse P = G X', coef = P y, fit = X coef, and the table R squared of
// y and fit, every product a running sum from 0 in ascending order of its inner
// index. Lane l of every vector below carries candidate l of a group of four through
// exactly those operations, so the sums of four models advance together; a group of
// one goes through them in plain doubles, with tables a quarter the size. What does
// not depend on the candidate is formed once: the cross-products of the chosen
// columns, once per step, and the mean, standard deviation and standardised cells of
// the response, once per call (every candidate is scored against the same response).
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "scan.h"

#include <algorithm>
#include <cmath>

#include "filter.h"
#include "lanes.h"
#include "products.h"
#include "projection.h"

namespace varsift {

namespace {

// What every thread of a step reads.
struct Step {
  ConstTab x, y;
  const double *standardised;  // the standardised response, column after column
  int rows, cols;
  int q;                       // columns of each model: the chosen ones and a candidate
  const double *chosen_rows;   // row r - 1: x[r][chosen[1 .. q - 1]]
  const double *chosen_cross;  // (q - 1) x (q - 1): cross-products of the chosen columns
  int lwork;
  double cells;
};

// A group of candidates scored side by side: four in the lanes of a vector (V = V),
// or one alone (V = double), whose tables are a quarter the size. Either way each lane
// goes through the same operations.
template <class V>
constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));

// Where a group's tables live in a thread's scratch.
struct GroupTables {
  double *cross_last;   // q lanes: the last column of X'X
  double *cross;        // a table of q x q for each lane, row after row
  double *inverse;      // a table of q x q for each lane
  double *svd;          // the decomposition's work arrays
  double *inverse_lanes;  // q x q lanes
  double *projection;     // n x q lanes: the rows of P, row after row
  double *coefficients;   // q x p lanes
  double *fit;            // n x p lanes, column after column
};

template <int W>
std::size_t group_doubles(int rows, int cols, int q, int lwork, GroupTables *t = nullptr, double *base = nullptr) {
  constexpr std::size_t kLaneCount = W;
  const std::size_t qq = static_cast<std::size_t>(q) * q;
  const std::size_t sizes[] = {static_cast<std::size_t>(q) * kLaneCount,
                               kLaneCount * qq,
                               kLaneCount * qq,
                               inverse_work_doubles(q, lwork),
                               qq * kLaneCount,
                               static_cast<std::size_t>(rows) * q * kLaneCount,
                               static_cast<std::size_t>(q) * cols * kLaneCount,
                               static_cast<std::size_t>(rows) * cols * kLaneCount};
  std::size_t offset = 0;
  double **fields[] = {t ? &t->cross_last : nullptr, t ? &t->cross : nullptr, t ? &t->inverse : nullptr,
                       t ? &t->svd : nullptr, t ? &t->inverse_lanes : nullptr, t ? &t->projection : nullptr,
                       t ? &t->coefficients : nullptr, t ? &t->fit : nullptr};
  for (int f = 0; f < 8; ++f) {
    if (t) *fields[f] = base + offset;
    offset += sizes[f];
  }
  return offset;
}


// The candidates' cells of row r, one in each lane.
VARSIFT_INLINE void candidate_lanes(Lanes &v, ConstTab x, const int *columns, int r) {
  const double *row = x[r];
  v = Lanes{row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]]};
}
VARSIFT_INLINE void candidate_lanes(double &v, ConstTab x, const int *columns, int r) { v = x[r][columns[0]]; }

// The products and sums of a group, before and after the inverses.
template <class V>
struct CrossColumn {
  static constexpr int kLaneCount = kWidth<V>;
  // cross_last[a] = sum over r of x[r][a] x[r][candidate], a over the chosen columns and
  // the candidate itself.
  VARSIFT_INLINE void operator()(const Step *step, const int *columns, double *cross_last) const {
    const Step &s = *step;
    const int chosen = s.q - 1;
    for (int a = 0; a < s.q; ++a) store_lanes(cross_last + a * kLaneCount, V{});
    for (int r = 1; r <= s.rows; ++r) {
      V candidate;
      candidate_lanes(candidate, s.x, columns, r);
      const double *row = s.chosen_rows + static_cast<std::size_t>(r - 1) * chosen;
      for (int a = 0; a < chosen; ++a) {
        V acc;
        load_lanes(acc, cross_last + a * kLaneCount);
        acc += row[a] * candidate;
        store_lanes(cross_last + a * kLaneCount, acc);
      }
      V acc;
      load_lanes(acc, cross_last + chosen * kLaneCount);
      acc += candidate * candidate;
      store_lanes(cross_last + chosen * kLaneCount, acc);
    }
  }
};

// Rows [first, last) of the pseudo-inverse P (1-based): P[a][r] = sum over b of
// G[a][b] x[r][b].
template <class V>
struct ProjectionRows {
  static constexpr int kLaneCount = kWidth<V>;
  VARSIFT_INLINE void operator()(const Step *step, const int *columns, const GroupTables *tables, int first,
                                 int last) const {
    const Step &s = *step;
    const GroupTables &t = *tables;
    const int q = s.q, chosen = q - 1;
    for (int r = first; r < last; ++r) {
      V candidate;
      candidate_lanes(candidate, s.x, columns, r);
      const double *row = s.chosen_rows + static_cast<std::size_t>(r - 1) * chosen;
      double *projection = t.projection + static_cast<std::size_t>(r - 1) * q * kLaneCount;
      for (int a = 0; a < q; ++a) {
        const double *g = t.inverse_lanes + static_cast<std::size_t>(a) * q * kLaneCount;
        V p = V{}, gb;
        for (int b = 0; b < chosen; ++b) {
          load_lanes(gb, g + b * kLaneCount);
          p += gb * row[b];
        }
        load_lanes(gb, g + chosen * kLaneCount);
        p += gb * candidate;
        store_lanes(projection + a * kLaneCount, p);
      }
    }
  }
};

// The model's fit on response columns [first, last) (0-based): the coefficients, then
// the fitted values. Each cell is its own sum in its own order, so the columns of a group
// may be shared among threads.
template <class V>
struct FitColumns {
  static constexpr int kLaneCount = kWidth<V>;
  VARSIFT_INLINE void operator()(const Step *step, const int *columns, const GroupTables *tables, int first,
                                 int last, double *sums) const {
    const Step &s = *step;
    const GroupTables &t = *tables;
    const int q = s.q, chosen = q - 1, rows = s.rows, cols = s.cols;

    // coef[a][c] = sum over r of P[a][r] y[r][c], summed in the caller's `sums` (q x
    // (last - first) lanes) so that threads sharing a group never write near each other
    // on the way, then stored.
    const int width = last - first;
    std::fill_n(sums, static_cast<std::size_t>(q) * width * kLaneCount, 0.0);
    for (int r = 1; r <= rows; ++r) {
      const double *projection = t.projection + static_cast<std::size_t>(r - 1) * q * kLaneCount;
      const double *y = s.y[r] + first + 1;
      for (int c = 0; c < width; ++c) {
        double *coef = sums + static_cast<std::size_t>(c) * kLaneCount;
        for (int a = 0; a < q; ++a) {
          V acc, p;
          load_lanes(acc, coef + static_cast<std::size_t>(a) * width * kLaneCount);
          load_lanes(p, projection + a * kLaneCount);
          acc += p * y[c];
          store_lanes(coef + static_cast<std::size_t>(a) * width * kLaneCount, acc);
        }
      }
    }
    for (int a = 0; a < q; ++a)
      std::copy_n(sums + static_cast<std::size_t>(a) * width * kLaneCount, static_cast<std::size_t>(width) * kLaneCount,
                  t.coefficients + (static_cast<std::size_t>(a) * cols + first) * kLaneCount);

    // fit[r][c] = sum over a of x[r][a] coef[a][c].
    for (int c = first + 1; c <= last; ++c) {
      const double *coef = t.coefficients + static_cast<std::size_t>(c - 1) * kLaneCount;
      for (int r = 1; r <= rows; ++r) {
        V candidate, f = V{}, ca;
        const double *row = s.chosen_rows + static_cast<std::size_t>(r - 1) * chosen;
        for (int a = 0; a < chosen; ++a) {
          load_lanes(ca, coef + static_cast<std::size_t>(a) * cols * kLaneCount);
          f += row[a] * ca;
        }
        candidate_lanes(candidate, s.x, columns, r);
        load_lanes(ca, coef + static_cast<std::size_t>(chosen) * cols * kLaneCount);
        f += candidate * ca;
        store_lanes(t.fit + (static_cast<std::size_t>(c - 1) * rows + (r - 1)) * kLaneCount, f);
      }
    }
  }
};

// A lone candidate's fit, four response columns at a time in the lanes of a vector:
// each cell still adds its terms in the order above (its coefficient over the rows, its
// fitted value over the model's columns), so the doubles are those of FitColumns<Lanes>'
// every lane.
template <>
struct FitColumns<double> {
  VARSIFT_INLINE void operator()(const Step *step, const int *columns, const GroupTables *tables, int first,
                                 int last, double *sums) const {
    const Step &s = *step;
    const GroupTables &t = *tables;
    const int q = s.q, chosen = q - 1, rows = s.rows, cols = s.cols, width = last - first;
    std::fill_n(sums, static_cast<std::size_t>(q) * width, 0.0);
    for (int r = 1; r <= rows; ++r) {
      const double *projection = t.projection + static_cast<std::size_t>(r - 1) * q;
      const double *y = s.y[r] + first + 1;
      for (int a = 0; a < q; ++a) {
        double *coef = sums + static_cast<std::size_t>(a) * width;
        const double pa = projection[a];
        int c = 0;
        for (; c + 4 <= width; c += 4) {
          Lanes acc, yc;
          load_lanes(acc, coef + c);
          load_lanes(yc, y + c);
          acc += pa * yc;
          store_lanes(coef + c, acc);
        }
        for (; c < width; ++c) coef[c] += pa * y[c];
      }
    }
    for (int a = 0; a < q; ++a)
      std::copy_n(sums + static_cast<std::size_t>(a) * width, width, t.coefficients + static_cast<std::size_t>(a) * cols + first);

    for (int r = 1; r <= rows; ++r) {
      const double *row = s.chosen_rows + static_cast<std::size_t>(r - 1) * chosen;
      const double candidate = s.x[r][columns[0]];
      double *fit = t.fit + (r - 1);
      int c = first;
      for (; c + 4 <= last; c += 4) {
        Lanes f = Lanes{}, ca;
        for (int a = 0; a < chosen; ++a) {
          load_lanes(ca, t.coefficients + static_cast<std::size_t>(a) * cols + c);
          f += row[a] * ca;
        }
        load_lanes(ca, t.coefficients + static_cast<std::size_t>(chosen) * cols + c);
        f += candidate * ca;
        for (int l = 0; l < 4; ++l) fit[static_cast<std::size_t>(c + l) * rows] = f[l];
      }
      for (; c < last; ++c) {
        double f = 0.0;
        for (int a = 0; a < chosen; ++a) f += row[a] * t.coefficients[static_cast<std::size_t>(a) * cols + c];
        f += candidate * t.coefficients[static_cast<std::size_t>(chosen) * cols + c];
        fit[static_cast<std::size_t>(c) * rows] = f;
      }
    }
  }
};

// The table R squared of y and the fit: the fit's running sum over the cells in column
// order, its mean and standard deviation, then the mean product of the standardised
// cells. Each of these sums is one chain through all the cells.
template <class V>
struct ScoreOfFit {
  static constexpr int kLaneCount = kWidth<V>;
  VARSIFT_INLINE void operator()(const Step *step, const GroupTables *tables, V *R2) const {
    const Step &s = *step;
    const GroupTables &t = *tables;
    const std::size_t cells = static_cast<std::size_t>(s.rows) * s.cols;
    V sum = V{};
    for (std::size_t i = 0; i < cells; ++i) {
      V f;
      load_lanes(f, t.fit + i * kLaneCount);
      sum += f;
    }
    const V mean = sum / s.cells;
    V variance = V{};
    for (std::size_t i = 0; i < cells; ++i) {
      V f;
      load_lanes(f, t.fit + i * kLaneCount);
      const V d = f - mean;
      variance += d * d / s.cells;
    }
    V sd;
    lane_sd(sd, variance);
    V cross = V{};
    for (std::size_t i = 0; i < cells; ++i) {
      V f;
      load_lanes(f, t.fit + i * kLaneCount);
      cross += s.standardised[i] * ((f - mean) / sd);
    }
    const V mean_product = cross / s.cells;
    *R2 = mean_product * mean_product;
  }
};

// The cross-products and generalised inverses of one group of `used` candidates, the
// lanes after them repeating the last one; the group's tables in `scratch`. On the
// calling thread (`poll` given) R is asked about interrupts between the inverses.
template <class V>
GroupTables invert_group(const Step &s, const int *columns, int used, double *scratch, InterruptPoll *poll) {
  constexpr int kLaneCount = kWidth<V>;
  GroupTables t;
  group_doubles<kLaneCount>(s.rows, s.cols, s.q, s.lwork, &t, scratch);
  const int q = s.q, chosen = q - 1;
  const std::size_t qq = static_cast<std::size_t>(q) * q;
  run(CrossColumn<V>{}, &s, columns, t.cross_last);
  for (int l = 0; l < kLaneCount; ++l) {
    double *cross = t.cross + l * qq, *inverse = t.inverse + l * qq;
    for (int a = 0; a < chosen; ++a)
      for (int b = 0; b < chosen; ++b) cross[a * q + b] = s.chosen_cross[a * chosen + b];
    for (int a = 0; a < q; ++a) {
      const double cell = t.cross_last[a * kLaneCount + l];
      cross[a * q + chosen] = cell;
      cross[chosen * q + a] = cell;
    }
    if (l < used) generalised_inverse(cross, q, inverse, t.svd, s.lwork);
    else std::copy(inverse - qq, inverse, inverse);
    if (poll != nullptr) poll->tick();
    for (std::size_t i = 0; i < qq; ++i) t.inverse_lanes[i * kLaneCount + l] = inverse[i];
  }
  return t;
}

// Multiply-adds of a group's work that a piece of it may take before R is asked about
// interrupts again: a few milliseconds.
constexpr double kPieceWork = 1e7;

// part(first, last) over [0, extent) in pieces of about kPieceWork each of `work`, R
// asked about interrupts between them; one piece without a poll.
template <class Part>
void in_pieces(int extent, double work, InterruptPoll *poll, const Part &part) {
  const int pieces = poll == nullptr ? 1 : static_cast<int>(std::min<double>(extent, std::max(1.0, std::ceil(work / kPieceWork))));
  for (int piece = 0; piece < pieces; ++piece) {
    part(static_cast<int>(static_cast<long>(piece) * extent / pieces),
         static_cast<int>(static_cast<long>(piece + 1) * extent / pieces));
    if (poll != nullptr) poll->tick();
  }
}

// Scores one group on one thread. On the calling thread (`poll` given) the rows of the
// pseudo-inverse and the response columns of the fit go in pieces, between which R is
// asked about interrupts, so that a group of a large model does not hold the question
// up: each row and column goes through the same operations whatever the pieces.
template <class V>
void score_group(const Step &s, const int *columns, int used, double *scratch, V *R2, InterruptPoll *poll = nullptr) {
  const GroupTables t = invert_group<V>(s, columns, used, scratch, poll);
  const double lanes = kWidth<V>;
  in_pieces(s.rows, lanes * s.rows * s.q * s.q, poll,
            [&](int first, int last) { run(ProjectionRows<V>{}, &s, columns, &t, first + 1, last + 1); });
  in_pieces(s.cols, 2 * lanes * s.rows * s.q * s.cols, poll, [&](int first, int last) {
    Vector<double> sums(static_cast<std::size_t>(s.q) * (last - first) * kWidth<V>);
    run(FitColumns<V>{}, &s, columns, &t, first, last, sums.data());
  });
  run(ScoreOfFit<V>{}, &s, &t, R2);
}

// Scores one group with its response columns shared among the pool's threads, for a
// step that has too few groups to give each thread one.
template <class V>
void score_group_shared(const Step &s, const int *columns, int used, double *scratch, V *R2, WorkerPool &pool,
                        InterruptPoll &poll) {
  const GroupTables t = invert_group<V>(s, columns, used, scratch, &poll);
  const auto shared = [&](int extent, const auto &part) {
    const int pieces = std::max(1, std::min(4 * pool.started(), extent / 4));
    pool.run(
        pieces,
        [&](long piece, int) {
          part(static_cast<int>(piece * extent / pieces), static_cast<int>((piece + 1) * extent / pieces));
        },
        poll);
  };
  shared(s.rows, [&](int first, int last) { run(ProjectionRows<V>{}, &s, columns, &t, first + 1, last + 1); });
  shared(s.cols, [&](int first, int last) {
    Vector<double> sums(static_cast<std::size_t>(s.q) * (last - first) * kWidth<V>);
    run(FitColumns<V>{}, &s, columns, &t, first, last, sums.data());
  });
  run(ScoreOfFit<V>{}, &s, &t, R2);
}

}  // namespace

CandidateScan::CandidateScan(ConstTab x, ConstTab y, int max_model)
    : x_(x), y_(y), rows_(rows_of(y)), cols_(cols_of(y)), max_model_(std::max(max_model, 1)),
      lwork_(static_cast<std::size_t>(max_model_) + 1, 1),
      standardised_response_(static_cast<std::size_t>(rows_) * cols_) {
  double mean = 0.0, sd = 1.0;
  whole_table_scale(y_, &mean, &sd);
  for (int c = 1; c <= cols_; ++c)
    for (int r = 1; r <= rows_; ++r)
      standardised_response_[static_cast<std::size_t>(c - 1) * rows_ + (r - 1)] = (y_[r][c] - mean) / sd;
}

void CandidateScan::reach(int q) {
  for (q = std::min(q, max_model_); reached_ < q;) {
    ++reached_;
    lwork_[static_cast<std::size_t>(reached_)] = inverse_lwork(reached_);
  }
}

std::size_t CandidateScan::scratch_doubles(int q) const {
  std::size_t most = 0;
  for (int s = 1; s <= std::min(q, reached_); ++s) most = std::max(most, group_doubles<kLanes>(rows_, cols_, s, lwork_[s]));
  return most;
}

void StepScores::scores(const int *candidates, int count, Bounded *out) const {
  const Stopwatch timed(seconds_);
  Vector<double> R2(static_cast<std::size_t>(count));
  scan_.score(step_, chosen_, candidates, count, R2.data(), pool_, scratch_, poll_);
  for (int c = 0; c < count; ++c) out[c] = Bounded::exact(R2[static_cast<std::size_t>(c)]);
}

void CandidateScan::score(int step, const int *chosen, const int *candidates, int count, double *R2,
                          WorkerPool &pool, const ThreadScratch &scratch, InterruptPoll &poll) const {
  const int q = step, previous = step - 1;
  DoubleBlock chosen_rows(static_cast<std::size_t>(rows_) * previous),
      chosen_cross(static_cast<std::size_t>(previous) * previous);
  for (int r = 1; r <= rows_; ++r)
    for (int a = 1; a <= previous; ++a) chosen_rows[static_cast<std::size_t>(r - 1) * previous + (a - 1)] = x_[r][chosen[a]];
  // Each cell a running sum from 0 in ascending rows, as in the cross-product of a
  // whole model.
  for (int a = 0; a < previous; ++a) {
    for (int b = a; b < previous; ++b) {
      double sum = 0.0;
      for (int r = 0; r < rows_; ++r)
        sum += chosen_rows[static_cast<std::size_t>(r) * previous + a] * chosen_rows[static_cast<std::size_t>(r) * previous + b];
      chosen_cross[static_cast<std::size_t>(a) * previous + b] = sum;
      chosen_cross[static_cast<std::size_t>(b) * previous + a] = sum;
    }
    poll.tick();
  }
  const Step s{x_, y_, standardised_response_.data(), rows_, cols_, q, chosen_rows.data(), chosen_cross.data(),
               lwork_[static_cast<std::size_t>(q)], static_cast<double>(rows_ * cols_)};

  const long groups = (count + kLanes - 1) / kLanes;
  // A group of one candidate (a filter often leaves one) is scored alone: the same
  // operations on tables a quarter the size.
  const auto score_one = [&](long group, double *group_scratch, const auto &scorer) {
    const int first = static_cast<int>(group) * kLanes;
    const int used = std::min(kLanes, count - first);
    int columns[kLanes];
    for (int l = 0; l < kLanes; ++l) columns[l] = candidates[first + std::min(l, used - 1)];
    if (used == 1) {
      double score;
      scorer(columns, used, group_scratch, &score);
      R2[first] = score;
      return;
    }
    Lanes scores;
    scorer(columns, used, group_scratch, &scores);
    for (int l = 0; l < used; ++l) R2[first + l] = scores[l];
  };
  // Too few groups for the threads (the few contenders a filter leaves): the columns of
  // each are shared instead.
  if (groups < pool.started() && cols_ >= 8) {
    for (long group = 0; group < groups; ++group)
      score_one(group, scratch.slot(0), [&](const int *columns, int used, double *group_scratch, auto *scores) {
        score_group_shared(s, columns, used, group_scratch, scores, pool, poll);
      });
    return;
  }
  // (Slot 0 is the calling thread, which alone may ask R.)
  run_with(
      pool, scratch, groups,
      [&](long group, int slot) {
        score_one(group, scratch.slot(slot), [&](const int *columns, int used, double *group_scratch, auto *scores) {
          score_group(s, columns, used, group_scratch, scores, slot == 0 ? &poll : nullptr);
        });
      },
      poll);
}

void score_wide_terms(ConstTab x, ConstTab y, const int *chosen, int chosen_count, const int *term_starts,
                      const int *terms, int count, double *R2, int *rank, WorkerPool &pool, InterruptPoll &poll) {
  const int rows = rows_of(y), cols = cols_of(y);
  pool.run(
      count,
      [&](long c, int) {
        const int term = terms[c], first = term_starts[term - 1], width = term_starts[term] - first;
        const int q = chosen_count + width;
        Table x_full(rows, q), proj(q, rows), coef(q, cols), fit(rows, cols), response(rows, cols);
        for (int r = 1; r <= rows; ++r) {
          for (int a = 1; a <= chosen_count; ++a) x_full[r][a] = x[r][chosen[a]];
          for (int a = 0; a < width; ++a) x_full[r][chosen_count + 1 + a] = x[r][first + 1 + a];
          for (int k = 1; k <= cols; ++k) response[r][k] = y[r][k];
        }
        rank[c] = pseudo_inverse(x_full, proj);
        multiply(proj, response, coef);
        multiply(x_full, coef, fit);
        R2[c] = table_R2(response, fit);
      },
      poll);
}

}  // namespace varsift
