// Sources of row orders for permutation tests.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "orders.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "cpu.h"
#include "host.h"
#include "mersenne.h"
#include "tables.h"

#if VARSIFT_X86
#include <immintrin.h>
#endif

namespace varsift {

namespace {

double factorial(int k) {
  double f = 1;
  for (int i = 2; i <= k; ++i) f *= i;
  return f;
}

bool mirrored(const Scheme &s, int side) { return s.mirror && side >= 3; }

// The number of orders of one stratum of `size` members under a scheme.
double scheme_size(const Scheme &s, int size) {
  switch (s.kind) {
    case Scheme::kNone: return 1;
    case Scheme::kFree: return factorial(size);
    case Scheme::kSeries: return static_cast<double>(size) * (mirrored(s, size) ? 2 : 1);
    case Scheme::kGrid:
      return static_cast<double>(s.rows) * s.cols * (mirrored(s, s.rows) ? 2 : 1) * (mirrored(s, s.cols) ? 2 : 1);
  }
  return 1;
}

// The order that a series or a grid gives for its shifts and flips: member i of the
// stratum takes member perm[i].
void series_order(int size, int shift, bool reversed, int *perm) {
  for (int i = 0; i < size; ++i) perm[i] = reversed ? (size - 1 - i + shift) % size : (i + shift) % size;
}
void grid_order(int rows, int cols, int row_shift, int col_shift, bool flip_rows, bool flip_cols, int *perm) {
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      const int from_r = flip_rows ? (rows - 1 - r + row_shift) % rows : (r + row_shift) % rows;
      const int from_c = flip_cols ? (cols - 1 - c + col_shift) % cols : (c + col_shift) % cols;
      perm[c * rows + r] = from_c * rows + from_r;
    }
}

// A uniform index below k from one uniform of R's generator: floor(u k) for u in [0, 1).
// One draw per index, as the library's free shuffles take, keeps a design's tests as
// fast as free ones (sample()'s rejection draws cost about twice as much); R's uniforms
// have 2^-32 steps, so no index is favoured by more than k / 2^32 of its chance.
int uniform_below(int k) {
  const int j = static_cast<int>(host::uniform() * k);
  return j < k ? j : k - 1;
}

// A random order of one stratum, every one of scheme_size() equally likely; the indices
// are drawn in a fixed order.
void draw_scheme(const Scheme &s, int size, int *perm) {
  std::iota(perm, perm + size, 0);
  switch (s.kind) {
    case Scheme::kNone: return;
    case Scheme::kFree:
      for (int i = size - 1; i >= 1; --i) std::swap(perm[i], perm[uniform_below(i + 1)]);
      return;
    case Scheme::kSeries: {
      const int shift = uniform_below(size);
      const bool reversed = mirrored(s, size) && uniform_below(2) == 1;
      series_order(size, shift, reversed, perm);
      return;
    }
    case Scheme::kGrid: {
      const int row_shift = uniform_below(s.rows), col_shift = uniform_below(s.cols);
      const bool flip_rows = mirrored(s, s.rows) && uniform_below(2) == 1;
      const bool flip_cols = mirrored(s, s.cols) && uniform_below(2) == 1;
      grid_order(s.rows, s.cols, row_shift, col_shift, flip_rows, flip_cols, perm);
      return;
    }
  }
}

// Order number `digit` (0 .. scheme_size() - 1) of one stratum; 0 is the unchanged one.
// Free orders are numbered by their Lehmer code.
void numbered_scheme(const Scheme &s, int size, long digit, int *perm, Vector<int> &left) {
  std::iota(perm, perm + size, 0);
  switch (s.kind) {
    case Scheme::kNone: return;
    case Scheme::kFree: {
      left.assign(perm, perm + size);
      for (int i = 0; i < size; ++i) {
        const long weight = static_cast<long>(factorial(size - 1 - i));
        const long at = digit / weight;
        digit %= weight;
        perm[i] = left[static_cast<std::size_t>(at)];
        left.erase(left.begin() + at);
      }
      return;
    }
    case Scheme::kSeries:
      series_order(size, static_cast<int>(digit % size), digit / size == 1, perm);
      return;
    case Scheme::kGrid: {
      const int row_shift = static_cast<int>(digit % s.rows);
      digit /= s.rows;
      const int col_shift = static_cast<int>(digit % s.cols);
      digit /= s.cols;
      const int row_flips = mirrored(s, s.rows) ? 2 : 1, col_flips = mirrored(s, s.cols) ? 2 : 1;
      const bool flip_rows = digit % row_flips == 1;
      digit /= row_flips;
      const bool flip_cols = digit % col_flips == 1;
      grid_order(s.rows, s.cols, row_shift, col_shift, flip_rows, flip_cols, perm);
      return;
    }
  }
}

// Walks a design stratum by stratum in a fixed order, asking choose(scheme, size, perm)
// for the order of each: the plots of a block (when they move), then the rows within
// its plots (once for all of them when constant), or within the block when there are
// no plots; and writes the row order that results.
template <class Choose>
void walk_design(const Design &d, const DesignRows &rows, Vector<int> &plot_order, Vector<int> &within,
                 int *order, Choose &&choose) {
  for (std::size_t b = 0; b < rows.blocks.size(); ++b) {
    const Vector<int> &block = rows.blocks[b];
    if (d.plot.empty()) {
      within.resize(block.size());
      choose(d.within, static_cast<int>(block.size()), within.data());
      for (std::size_t i = 0; i < block.size(); ++i) order[block[i]] = block[static_cast<std::size_t>(within[i])];
      continue;
    }
    const Vector<Vector<int>> &plots = rows.plots[b];
    const int count = static_cast<int>(plots.size());
    plot_order.resize(static_cast<std::size_t>(count));
    std::iota(plot_order.begin(), plot_order.end(), 0);
    if (d.plots.kind != Scheme::kNone) choose(d.plots, count, plot_order.data());
    if (d.constant) {
      within.resize(plots[0].size());
      choose(d.within, static_cast<int>(plots[0].size()), within.data());
    }
    for (int j = 0; j < count; ++j) {
      // Position i of plot j takes member within[i] of the plot that moves there.
      const Vector<int> &to = plots[static_cast<std::size_t>(j)];
      const Vector<int> &from = plots[static_cast<std::size_t>(plot_order[static_cast<std::size_t>(j)])];
      if (!d.constant) {
        within.resize(to.size());
        choose(d.within, static_cast<int>(to.size()), within.data());
      }
      for (std::size_t i = 0; i < to.size(); ++i) order[to[i]] = from[static_cast<std::size_t>(within[i])];
    }
  }
}

// The sizes of the strata a walk meets, in its order.
Vector<double> design_factors(const Design &d, const DesignRows &rows) {
  Vector<double> factors;
  Vector<int> plot_order, within, order(static_cast<std::size_t>(d.n));
  walk_design(d, rows, plot_order, within, order.data(), [&](const Scheme &s, int size, int *perm) {
    factors.push_back(scheme_size(s, size));
    std::iota(perm, perm + size, 0);
  });
  return factors;
}

}  // namespace

DesignRows design_rows(const Design &d) {
  DesignRows rows;
  const int blocks = d.block.empty() ? 1 : *std::max_element(d.block.begin(), d.block.end()) + 1;
  rows.blocks.resize(static_cast<std::size_t>(blocks));
  for (int r = 0; r < d.n; ++r) rows.blocks[static_cast<std::size_t>(d.block.empty() ? 0 : d.block[r])].push_back(r);
  if (!d.plot.empty()) {
    rows.plots.resize(rows.blocks.size());
    for (std::size_t b = 0; b < rows.blocks.size(); ++b) {
      Vector<int> plot_of;  // plot number -> its place in this block, or -1
      for (int r : rows.blocks[b]) {
        const int plot = d.plot[static_cast<std::size_t>(r)];
        if (plot >= static_cast<int>(plot_of.size())) plot_of.resize(static_cast<std::size_t>(plot) + 1, -1);
        if (plot_of[static_cast<std::size_t>(plot)] < 0) {
          plot_of[static_cast<std::size_t>(plot)] = static_cast<int>(rows.plots[b].size());
          rows.plots[b].emplace_back();
        }
        rows.plots[b][static_cast<std::size_t>(plot_of[static_cast<std::size_t>(plot)])].push_back(r);
      }
    }
  }
  return rows;
}

double design_size(const Design &design) {
  double size = 1;
  for (double f : design_factors(design, design_rows(design))) size *= f;
  return size;
}

// ---------------------------------------------------------------- free shuffles

namespace {

// partners[k] = shuffle_partner_of_draw(draws[k], top - k): the swap partners of a
// descending shuffle from row `top`, computed in one pass.
void partners_plain(const int *draws, int count, int top, int *partners) {
  for (int k = 0; k < count; ++k) partners[k] = shuffle_partner_of_draw(draws[k], top - k);
}
#if VARSIFT_X86
// The same four at a time. The quotient r / 32767 of each 15-bit draw r comes from the
// reciprocal and one fused correction, a = r c, q = a + (r - a 32767) c, which is the
// correctly rounded quotient for every r in 0..32767 (tested on all of them); every
// other operation is the scalar code's, rounded as it rounds.
__attribute__((target("avx2,fma"))) void partners_avx2(const int *draws, int count, int top, int *partners) {
  const __m256d largest = _mm256_set1_pd(32767.0), reciprocal = _mm256_set1_pd(1.0 / 32767.0), one = _mm256_set1_pd(1.0);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d r = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(draws + k)));
    const __m256d a = _mm256_mul_pd(r, reciprocal);
    const __m256d q = _mm256_fmadd_pd(_mm256_fnmadd_pd(a, largest, r), reciprocal, a);
    // i = top - k .. top - k - 3, as doubles and as integers.
    const __m128i i = _mm_sub_epi32(_mm_set1_epi32(top - k), _mm_setr_epi32(0, 1, 2, 3));
    const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(q, _mm256_cvtepi32_pd(i)), one);
    const __m128i j = _mm_min_epi32(_mm256_cvttpd_epi32(scaled), i);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(partners + k), j);
  }
  for (; k < count; ++k) partners[k] = shuffle_partner_of_draw(draws[k], top - k);
}
#endif

}  // namespace

void shuffle_partners(const int *draws, int count, int top, int *partners) {
#if VARSIFT_X86
  if (wide_lanes() && fast_fma()) return partners_avx2(draws, count, top, partners);
#endif
  partners_plain(draws, count, top, partners);
}

LibraryShuffles::LibraryShuffles(int n, long count, MersenneTwister *generator)
    : n_(n), count_(count), generator_(generator), current_(static_cast<std::size_t>(n)), draws_(static_cast<std::size_t>(std::max(n - 1, 0))),
      partners_(static_cast<std::size_t>(std::max(n - 1, 0))) {
  start();
}

void LibraryShuffles::start() { std::iota(current_.begin(), current_.end(), 0); }

void LibraryShuffles::next(int *order) {
  // The descending Fisher-Yates shuffle of the current order by which the rows of a
  // table are shuffled: its n - 1 draws made at once, its swap partners computed in one
  // pass over them, then the swaps, which depend on one another. Row i (1-based) of the
  // shuffle is current_[i - 1].
  const int swaps = n_ - 1;
  if (swaps >= 1) {
    if (generator_ != nullptr) generator_->int15s(draws_.data(), swaps);
    else host::int15_draws(draws_.data(), swaps);
    shuffle_partners(draws_.data(), swaps, n_, partners_.data());
  }
  int *const rows = current_.data();
  const int *const partner = partners_.data();
  for (int k = 0; k < swaps; ++k) std::swap(rows[n_ - 1 - k], rows[partner[k] - 1]);
  std::copy_n(rows, n_, order);
}

void DrawnOrders::next(int *order) {
  std::copy_n(orders_ + static_cast<std::size_t>(next_ % std::max(count_, 1L)) * n_, n_, order);
  ++next_;
}

IndexShuffles::IndexShuffles(int n, long count) : n_(n), count_(count), current_(static_cast<std::size_t>(n)) {
  start();
}

void IndexShuffles::start() { std::iota(current_.begin(), current_.end(), 0); }

void IndexShuffles::next(int *order) {
  host::shuffle_as_sample(current_.data(), n_);
  std::copy(current_.begin(), current_.end(), order);
}

// ---------------------------------------------------------------- designs

DesignDraws::DesignDraws(const Design &design, long count)
    : design_(design), count_(count), rows_(design_rows(design)) {}

void DesignDraws::next(int *order) {
  walk_design(design_, rows_, plot_order_, within_, order,
              [](const Scheme &s, int size, int *perm) { draw_scheme(s, size, perm); });
}

DesignEnumeration::DesignEnumeration(const Design &design) : design_(design), rows_(design_rows(design)) {
  radix_ = design_factors(design_, rows_);
  double total = 1;
  for (double f : radix_) total *= f;
  // The caller enumerates small designs only; anything that does not fit is refused.
  if (!(total <= 1e15)) throw Failure(formatted("a design of %f orders is too large to enumerate", total));
  total_ = static_cast<long>(total);
}

void DesignEnumeration::next(int *order) {
  // Order number index_ + 1 (0 is the unchanged order), its digits read factor after
  // factor in the order of the walk.
  long rest = ++index_;
  std::size_t factor = 0;
  walk_design(design_, rows_, plot_order_, within_, order, [&](const Scheme &s, int size, int *perm) {
    const long radix = static_cast<long>(radix_[factor++]);
    numbered_scheme(s, size, rest % radix, perm, scratch_);
    rest /= radix;
  });
}

// ---------------------------------------------------------------- given orders

void GivenOrders::next(int *order) {
  const long t = next_++ % count_;
  for (int r = 0; r < n_; ++r) order[r] = orders_[static_cast<std::size_t>(r) * count_ + t] - 1;
}

}  // namespace varsift
