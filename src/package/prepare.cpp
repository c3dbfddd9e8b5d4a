// The preparation of X and Y.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "prepare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "constants.h"

namespace varsift {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Division by a power of two, as a multiplication by its inverse where that inverse is
// a double: both are the correctly rounded value of the same real number, so the cells
// come out the same, at a fraction of a division's cost.
struct PowerOfTwoDivisor {
  explicit PowerOfTwoDivisor(double divisor)
      : divisor(divisor), inverse(1.0 / divisor), exact(std::isfinite(1.0 / divisor) && divisor * (1.0 / divisor) == 1.0) {}
  double operator()(double value) const { return exact ? value * inverse : value / divisor; }
  double divisor, inverse;
  bool exact;
};

// Mean and standard deviation (n - 1 divisor) of count values v[i * stride] / divisor:
// the mean with one correcting pass, then the squared deviations, for accuracy.
struct Spread {
  double mean = 0, sd = 0, largest = 0;
};
template <bool Divide>
Spread spread_of(const double *v, std::size_t count, double divisor) {
  const PowerOfTwoDivisor rescale(divisor);
  const auto value = [&](std::size_t i) { return Divide ? rescale(v[i]) : v[i]; };
  Spread s;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = value(i);
    sum += x;
    s.largest = std::max(s.largest, std::fabs(x));
  }
  double mean = sum / count, correction = 0;
  for (std::size_t i = 0; i < count; ++i) correction += value(i) - mean;
  s.mean = mean + correction / count;
  double squares = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = value(i) - s.mean;
    squares += d * d;
  }
  s.sd = std::sqrt(squares / (count - 1));
  return s;
}
// Dividing by 1 changes nothing, so that case skips the divisions. (Divisors are powers
// of two.)
Spread spread(const double *v, std::size_t count, double divisor) {
  return divisor == 1.0 ? spread_of<false>(v, count, 1.0) : spread_of<true>(v, count, divisor);
}

// No variation at rounding level of the largest magnitude.
bool constant(const Spread &s) { return s.sd <= 64 * kEpsilon * s.largest; }

}  // namespace

namespace {
// The power of two at or below a largest magnitude (1 for 0), from its binary exponent:
// exact on every machine, where exp2(floor(log2(top))) rounds up to the next power of
// two from the doubles just below one.
double power_of_two_below(double top) { return top > 0 ? std::ldexp(1.0, std::ilogb(top)) : 1.0; }
}  // namespace

double binary_magnitude(const double *cells, std::size_t count) {
  double top = 0;
  for (std::size_t i = 0; i < count; ++i) top = std::max(top, std::fabs(cells[i]));
  return power_of_two_below(top);
}

namespace {

// The smallest and largest cell and the largest magnitude of a table, in blocks shared
// among the threads: order does not change a maximum, so the result is the serial one.
struct Range {
  double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity(), largest = 0;
  void add(const double *cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      low = std::min(low, cells[i]);
      high = std::max(high, cells[i]);
      largest = std::max(largest, std::fabs(cells[i]));
    }
  }
  // The range of the parts' cells together.
  static Range of_parts(const Vector<Range> &parts) {
    Range all;
    for (const Range &r : parts) {
      all.low = std::min(all.low, r.low);
      all.high = std::max(all.high, r.high);
      all.largest = std::max(all.largest, r.largest);
    }
    return all;
  }
};
Range range_of(const double *cells, std::size_t count, WorkerPool &pool, InterruptPoll &poll) {
  constexpr std::size_t kBlock = 1 << 16;
  const long blocks = static_cast<long>((count + kBlock - 1) / kBlock);
  Vector<Range> parts(static_cast<std::size_t>(std::max(blocks, 1L)));
  pool.run(
      blocks,
      [&](long b, int) {
        const std::size_t first = static_cast<std::size_t>(b) * kBlock;
        parts[static_cast<std::size_t>(b)].add(cells + first, std::min(count, first + kBlock) - first);
      },
      poll);
  return Range::of_parts(parts);
}

double largest_magnitude(const double *cells, std::size_t count, WorkerPool &pool, InterruptPoll &poll) {
  return range_of(cells, count, pool, poll).largest;
}

// Whether a table of `count` cells with these extremes plainly varies: a sum of squared
// deviations is at least half the squared range, so the standard deviation is at least
// range / sqrt(2 (N - 1)), and when that is four times the threshold of constant(), no
// rounding of the computed spread brings it back under it.
bool plainly_varies(const Range &r, std::size_t count) {
  const double floor = r.high - r.low > 0 && count > 1 ? (r.high - r.low) / std::sqrt(2.0 * (count - 1)) : 0;
  return std::isfinite(floor) && std::isfinite(r.largest) && floor > 4 * 64 * kEpsilon * r.largest &&
         static_cast<double>(count) * kEpsilon < 0.01;
}
// Whether the whole table is constant (constant() of its spread). The spread is a
// serial sum over every cell, which the range spares whenever the table plainly varies.
bool constant_table(const double *cells, std::size_t count, WorkerPool &pool, InterruptPoll &poll) {
  return !plainly_varies(range_of(cells, count, pool, poll), count) && constant(spread(cells, count, 1.0));
}

}  // namespace

ExplanatoryColumns explanatory_columns(const double *x, int n, int m, WorkerPool &pool, InterruptPoll &poll) {
  ExplanatoryColumns out;
  out.constant.assign(static_cast<std::size_t>(m), 0);
  pool.run(
      m,
      [&](long j, int) {
        const double *column = x + static_cast<std::size_t>(j) * n;
        out.constant[static_cast<std::size_t>(j)] = constant(spread(column, n, binary_magnitude(column, n)));
      },
      poll);
  for (int j = 0; j < m; ++j)
    if (!out.constant[static_cast<std::size_t>(j)]) out.kept.push_back(j + 1);
  return out;
}

namespace {

// What the preparation of one kept column of X needs besides its cells: the divisor
// that brings it near 1, the mean taken off and the standard deviation divided by.
struct ColumnScaling {
  double divisor = 1, mean = 0, sd = 1;
};

// The scaling of one column as the cells come out of it: rescaled, then centred on the
// rescaled mean, then divided by the standard deviation of the centred values.
ColumnScaling column_scaling(const double *column, int n, const Preparation &how, double *v, char &unusable) {
  ColumnScaling k;
  k.divisor = how.scaleX ? binary_magnitude(column, n) : 1.0;
  const PowerOfTwoDivisor rescale(k.divisor);
  for (int i = 0; i < n; ++i) v[i] = rescale(column[i]);
  if (how.centerX) {
    k.mean = spread(v, n, 1.0).mean;
    for (int i = 0; i < n; ++i) v[i] -= k.mean;
  }
  if (how.scaleX) {
    k.sd = spread(v, n, 1.0).sd;
  } else {
    double squares = 0;
    for (int i = 0; i < n; ++i) squares += v[i] * v[i];
    unusable = !std::isfinite(squares) || squares <= kSingularValueFloor;
  }
  return k;
}

}  // namespace

void prepare_explanatory(const double *x, int n, const ExplanatoryColumns &columns, const Preparation &how,
                         double *out, Vector<char> &unusable, WorkerPool &pool, InterruptPoll &poll) {
  const int kept = static_cast<int>(columns.kept.size());
  unusable.assign(static_cast<std::size_t>(kept), 0);
  // A column at a time, straight into its place: the scaling's pass leaves the column
  // rescaled and centred, and only the division by its standard deviation remains.
  pool.run(
      kept,
      [&](long c, int) {
        double *v = out + static_cast<std::size_t>(c) * n;
        const double *column = x + static_cast<std::size_t>(columns.kept[static_cast<std::size_t>(c)] - 1) * n;
        const ColumnScaling k = column_scaling(column, n, how, v, unusable[static_cast<std::size_t>(c)]);
        if (how.scaleX)
          for (int i = 0; i < n; ++i) v[i] /= k.sd;
      },
      poll);
}

void copy_rows(const double *x, int n, const int *chosen, int count, double *rows, WorkerPool *pool,
               InterruptPoll *poll) {
  // Blocks of 64 rows, so that each column's cache lines are read whole and the rows
  // written stay in the nearest cache; a few hundred kilobytes to an item.
  constexpr int kRows = 64;
  const auto copy_block = [&](int first) {
    const int last = std::min(n, first + kRows);
    for (int c = 0; c < count; ++c) {
      const double *column = x + static_cast<std::size_t>(chosen != nullptr ? chosen[c] : c) * n;
      for (int r = first; r < last; ++r) rows[static_cast<std::size_t>(r) * count + c] = column[r];
    }
  };
  const long blocks = (n + kRows - 1) / kRows;
  if (pool == nullptr || pool->threads() < 2) {
    for (long b = 0; b < blocks; ++b) copy_block(static_cast<int>(b * kRows));
    return;
  }
  const long per_item = std::max(1L, (1L << 15) / (static_cast<long>(kRows) * std::max(count, 1)));
  pool->run(
      (blocks + per_item - 1) / per_item,
      [&](long item, int) {
        for (long b = item * per_item; b < std::min(blocks, (item + 1) * per_item); ++b) copy_block(static_cast<int>(b * kRows));
      },
      *poll);
}

namespace {

// How a response's column is prepared: the mean taken off (0 without centring) and the
// divisor of its centred cells (1: none).
struct ResponseColumn {
  double mean = 0, divisor = 1;
};

// One column of the response rescaled, centred and scaled as asked, into `column`.
ResponseColumn prepare_response_column(const double *in, int n, const Preparation &how,
                                       const PowerOfTwoDivisor &rescale, double *column) {
  ResponseColumn k;
  for (int i = 0; i < n; ++i) column[i] = rescale(in[i]);
  if (how.centerY) {
    k.mean = spread(column, n, 1.0).mean;
    for (int i = 0; i < n; ++i) column[i] -= k.mean;
  }
  // Constant columns of Y stay: once centred they are zeros and weigh nothing.
  if (how.scaleY) {
    const Spread s = spread(column, n, 1.0);
    if (!constant(s)) {
      k.divisor = s.sd;
      for (int i = 0; i < n; ++i) column[i] /= s.sd;
    }
  }
  return k;
}

}  // namespace

bool prepare_response(const double *y, int n, int p, const Preparation &how, double *out, WorkerPool &pool,
                      InterruptPoll &poll) {
  const std::size_t cells = static_cast<std::size_t>(n) * p;
  const PowerOfTwoDivisor rescale(power_of_two_below(largest_magnitude(y, cells, pool, poll)));
  // Columns go out in blocks of at least 512 KiB of cells: the output is fresh memory,
  // and threads that wrote neighbouring short columns would fault the same pages in
  // turn, and take the lock on every item.
  const long per_item = std::max(1L, (1L << 16) / std::max(n, 1));
  const long items = (p + per_item - 1) / per_item;
  pool.run(items, [&](long item, int) {
    for (long c = item * per_item; c < std::min<long>(p, (item + 1) * per_item); ++c)
      prepare_response_column(y + static_cast<std::size_t>(c) * n, n, how, rescale, out + static_cast<std::size_t>(c) * n);
  }, poll);
  return constant_table(out, cells, pool, poll);
}

bool response_preparation(const double *y, int n, int p, const Preparation &how, PreparedResponse &out,
                          WorkerPool &pool, InterruptPoll &poll) {
  const std::size_t cells = static_cast<std::size_t>(n) * p;
  const PowerOfTwoDivisor rescale(power_of_two_below(largest_magnitude(y, cells, pool, poll)));
  // Read through a preparation, a cell is rescaled by a multiplication.
  if (!rescale.exact) return false;
  out.scale = rescale.inverse;
  out.shift.resize(static_cast<std::size_t>(p));
  out.divisor.resize(static_cast<std::size_t>(p));
  // Each column is prepared into a scratch column of its thread, for its mean, divisor
  // and extremes: the cells the prepared table would have, not kept.
  // (Columns in blocks of 64 Ki cells: short columns one to an item would queue the
  // threads on the pool's lock.)
  const long per_item = std::max(1L, (1L << 16) / std::max(n, 1));
  const long items = (p + per_item - 1) / per_item;
  Vector<Vector<double>> scratch(static_cast<std::size_t>(pool.threads()));
  Vector<Range> ranges(static_cast<std::size_t>(items));
  pool.run(items, [&](long item, int slot) {
    Vector<double> &column = scratch[static_cast<std::size_t>(slot)];
    column.resize(static_cast<std::size_t>(n));
    for (long c = item * per_item; c < std::min<long>(p, (item + 1) * per_item); ++c) {
      const ResponseColumn k = prepare_response_column(y + static_cast<std::size_t>(c) * n, n, how, rescale, column.data());
      out.shift[static_cast<std::size_t>(c)] = k.mean;
      out.divisor[static_cast<std::size_t>(c)] = k.divisor;
      ranges[static_cast<std::size_t>(item)].add(column.data(), column.size());
    }
  }, poll);
  // A table that may be constant is settled by the serial spread of its cells.
  return plainly_varies(Range::of_parts(ranges), cells);
}

NonFinite non_finite_cells(const double *cells, std::size_t count) {
  NonFinite found;
  // A block at a time: x - x is 0 for a finite x and NaN for any other, so a block whose
  // sum of them is 0 has none (four sums side by side, which the compiler puts in vector
  // registers), and only a block that has one is looked at cell by cell.
  constexpr std::size_t kBlock = 4096;
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t end = std::min(count, start + kBlock);
    double sums[4] = {0, 0, 0, 0};
    std::size_t i = start;
    for (; i + 4 <= end; i += 4)
      for (int lane = 0; lane < 4; ++lane) sums[lane] += cells[i + lane] - cells[i + lane];
    for (; i < end; ++i) sums[0] += cells[i] - cells[i];
    if (sums[0] + sums[1] + sums[2] + sums[3] == 0) continue;
    for (i = start; i < end; ++i)
      if (!std::isfinite(cells[i])) {
        if (found.count == 0) found.first = static_cast<double>(i);
        ++found.count;
      }
  }
  return found;
}

}  // namespace varsift
