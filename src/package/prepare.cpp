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

// Mean and standard deviation (n - 1 divisor) of count values v[i * stride] / divisor:
// the mean with one correcting pass, then the squared deviations, for accuracy.
struct Spread {
  double mean = 0, sd = 0, largest = 0;
};
template <bool Divide>
Spread spread_of(const double *v, std::size_t count, double divisor) {
  const auto value = [&](std::size_t i) { return Divide ? v[i] / divisor : v[i]; };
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
// Dividing by 1 changes nothing, so that case skips the divisions.
Spread spread(const double *v, std::size_t count, double divisor) {
  return divisor == 1.0 ? spread_of<false>(v, count, 1.0) : spread_of<true>(v, count, divisor);
}

// No variation at rounding level of the largest magnitude.
bool constant(const Spread &s) { return s.sd <= 64 * kEpsilon * s.largest; }

}  // namespace

double binary_magnitude(const double *cells, std::size_t count) {
  double top = 0;
  for (std::size_t i = 0; i < count; ++i) top = std::max(top, std::fabs(cells[i]));
  return top > 0 ? std::exp2(std::floor(std::log2(top))) : 1.0;
}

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

void prepare_explanatory(const double *x, int n, const ExplanatoryColumns &columns, const Preparation &how,
                         double *rows, Vector<char> &unusable, WorkerPool &pool, InterruptPoll &poll) {
  const int kept = static_cast<int>(columns.kept.size());
  unusable.assign(static_cast<std::size_t>(kept), 0);
  // Eight columns to an item: neighbouring items write different cache lines of a row.
  const long items = (kept + 7) / 8;
  pool.run(
      items,
      [&](long item, int) {
        Vector<double> v(static_cast<std::size_t>(n));
        for (int c = static_cast<int>(item) * 8; c < std::min(kept, static_cast<int>(item) * 8 + 8); ++c) {
          const double *column = x + static_cast<std::size_t>(columns.kept[c] - 1) * n;
          // Scaled columns come out the same whatever their magnitude, so they are brought
          // near 1 first; unscaled ones reach the library as given.
          const double divisor = how.scaleX ? binary_magnitude(column, n) : 1.0;
          for (int i = 0; i < n; ++i) v[i] = column[i] / divisor;
          if (how.centerX) {
            const double mean = spread(v.data(), n, 1.0).mean;
            for (double &cell : v) cell -= mean;
          }
          if (how.scaleX) {
            const double sd = spread(v.data(), n, 1.0).sd;
            for (double &cell : v) cell /= sd;
          } else {
            double squares = 0;
            for (double cell : v) squares += cell * cell;
            unusable[static_cast<std::size_t>(c)] = !std::isfinite(squares) || squares <= kSingularValueFloor;
          }
          for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i) * kept + c] = v[i];
        }
      },
      poll);
}

bool prepare_response(const double *y, int n, int p, const Preparation &how, double *out, WorkerPool &pool,
                      InterruptPoll &poll) {
  const std::size_t cells = static_cast<std::size_t>(n) * p;
  const double divisor = binary_magnitude(y, cells);
  // Columns go out in blocks of at least 512 KiB of cells: the output is fresh memory,
  // and threads that wrote neighbouring short columns would fault the same pages in
  // turn, and take the lock on every item.
  const long per_item = std::max(1L, (1L << 16) / std::max(n, 1));
  const long items = (p + per_item - 1) / per_item;
  pool.run(items, [&](long item, int) {
    for (long c = item * per_item; c < std::min<long>(p, (item + 1) * per_item); ++c) {
      const double *in = y + static_cast<std::size_t>(c) * n;
      double *column = out + static_cast<std::size_t>(c) * n;
      for (int i = 0; i < n; ++i) column[i] = in[i] / divisor;
      if (how.centerY) {
        const double mean = spread(column, n, 1.0).mean;
        for (int i = 0; i < n; ++i) column[i] -= mean;
      }
      // Constant columns of Y stay: once centred they are zeros and weigh nothing.
      if (how.scaleY) {
        const Spread s = spread(column, n, 1.0);
        if (!constant(s))
          for (int i = 0; i < n; ++i) column[i] /= s.sd;
      }
    }
  }, poll);
  return constant(spread(out, cells, 1.0));
}

NonFinite non_finite_cells(const double *cells, std::size_t count) {
  NonFinite found;
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(cells[i])) {
      if (found.count == 0) found.first = static_cast<double>(i);
      ++found.count;
    }
  return found;
}

}  // namespace varsift
