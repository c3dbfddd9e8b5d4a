// Fast algebra of the filters.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "fast.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "cpu.h"

#if VARSIFT_X86
#include <immintrin.h>
#endif

namespace varsift {

namespace {

using TileSums = double[kTileRows][kPanelCols];

// The sums of one tile of kTileRows x kPanelCols cells over all the rows, from packed
// strips of a (rows x kTileRows) and b (rows x kPanelCols): the portable kernel.
void tile_plain(const double *a, const double *b, int rows, double (&sum)[kTileRows][kPanelCols]) {
  for (auto &row : sum)
    for (double &cell : row) cell = 0;
  for (int r = 0; r < rows; ++r, a += kTileRows, b += kPanelCols)
    for (int i = 0; i < kTileRows; ++i)
      for (int j = 0; j < kPanelCols; ++j) sum[i][j] += a[i] * b[j];
}

#if VARSIFT_X86
// The first four columns of a panel only, in six registers of four: the cells of
// tile_fma() with the same fused multiply-adds in the same order (the others left 0).
__attribute__((target("avx2,fma"))) void tile_half_fma(const double *a, const double *b, int rows,
                                                       double (&sum)[kTileRows][kPanelCols]) {
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  for (int r = 0; r < rows; ++r, a += kTileRows, b += kPanelCols) {
    const __m256d b0 = _mm256_loadu_pd(b);
    s0 = _mm256_fmadd_pd(_mm256_broadcast_sd(a), b0, s0);
    s1 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 1), b0, s1);
    s2 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 2), b0, s2);
    s3 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 3), b0, s3);
    s4 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 4), b0, s4);
    s5 = _mm256_fmadd_pd(_mm256_broadcast_sd(a + 5), b0, s5);
  }
  const __m256d sums[kTileRows] = {s0, s1, s2, s3, s4, s5};
  for (int i = 0; i < kTileRows; ++i) {
    _mm256_storeu_pd(sum[i], sums[i]);
    _mm256_storeu_pd(sum[i] + 4, _mm256_setzero_pd());
  }
}

// The same in twelve registers of four, with fused multiply-adds. (Named accumulators:
// an array of them is spilled to memory in every pass.)
__attribute__((target("avx2,fma"))) void tile_fma(const double *a, const double *b, int rows,
                                                  double (&sum)[kTileRows][kPanelCols]) {
  __m256d s00 = _mm256_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00, s31 = s00,
          s40 = s00, s41 = s00, s50 = s00, s51 = s00;
  for (int r = 0; r < rows; ++r, a += kTileRows, b += kPanelCols) {
    const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
    __m256d x = _mm256_broadcast_sd(a);
    s00 = _mm256_fmadd_pd(x, b0, s00);
    s01 = _mm256_fmadd_pd(x, b1, s01);
    x = _mm256_broadcast_sd(a + 1);
    s10 = _mm256_fmadd_pd(x, b0, s10);
    s11 = _mm256_fmadd_pd(x, b1, s11);
    x = _mm256_broadcast_sd(a + 2);
    s20 = _mm256_fmadd_pd(x, b0, s20);
    s21 = _mm256_fmadd_pd(x, b1, s21);
    x = _mm256_broadcast_sd(a + 3);
    s30 = _mm256_fmadd_pd(x, b0, s30);
    s31 = _mm256_fmadd_pd(x, b1, s31);
    x = _mm256_broadcast_sd(a + 4);
    s40 = _mm256_fmadd_pd(x, b0, s40);
    s41 = _mm256_fmadd_pd(x, b1, s41);
    x = _mm256_broadcast_sd(a + 5);
    s50 = _mm256_fmadd_pd(x, b0, s50);
    s51 = _mm256_fmadd_pd(x, b1, s51);
  }
  _mm256_storeu_pd(sum[0], s00);
  _mm256_storeu_pd(sum[0] + 4, s01);
  _mm256_storeu_pd(sum[1], s10);
  _mm256_storeu_pd(sum[1] + 4, s11);
  _mm256_storeu_pd(sum[2], s20);
  _mm256_storeu_pd(sum[2] + 4, s21);
  _mm256_storeu_pd(sum[3], s30);
  _mm256_storeu_pd(sum[3] + 4, s31);
  _mm256_storeu_pd(sum[4], s40);
  _mm256_storeu_pd(sum[4] + 4, s41);
  _mm256_storeu_pd(sum[5], s50);
  _mm256_storeu_pd(sum[5] + 4, s51);
}

// Two tiles side by side, the same strip of a against two neighbouring panels b and
// b_next, in twelve registers of eight: every cell gets the fused multiply-adds of
// tile_fma() in the same order, so the doubles are the same as two calls of it give.
__attribute__((target("avx512f"))) void tile_pair_fma512(const double *a, const double *b, const double *b_next,
                                                         int rows, double (&sum)[kTileRows][kPanelCols],
                                                         double (&sum_next)[kTileRows][kPanelCols]) {
  __m512d s00 = _mm512_setzero_pd(), s01 = s00, s10 = s00, s11 = s00, s20 = s00, s21 = s00, s30 = s00, s31 = s00,
          s40 = s00, s41 = s00, s50 = s00, s51 = s00;
  for (int r = 0; r < rows; ++r, a += kTileRows, b += kPanelCols, b_next += kPanelCols) {
    const __m512d b0 = _mm512_loadu_pd(b), b1 = _mm512_loadu_pd(b_next);
    __m512d x = _mm512_set1_pd(a[0]);
    s00 = _mm512_fmadd_pd(x, b0, s00);
    s01 = _mm512_fmadd_pd(x, b1, s01);
    x = _mm512_set1_pd(a[1]);
    s10 = _mm512_fmadd_pd(x, b0, s10);
    s11 = _mm512_fmadd_pd(x, b1, s11);
    x = _mm512_set1_pd(a[2]);
    s20 = _mm512_fmadd_pd(x, b0, s20);
    s21 = _mm512_fmadd_pd(x, b1, s21);
    x = _mm512_set1_pd(a[3]);
    s30 = _mm512_fmadd_pd(x, b0, s30);
    s31 = _mm512_fmadd_pd(x, b1, s31);
    x = _mm512_set1_pd(a[4]);
    s40 = _mm512_fmadd_pd(x, b0, s40);
    s41 = _mm512_fmadd_pd(x, b1, s41);
    x = _mm512_set1_pd(a[5]);
    s50 = _mm512_fmadd_pd(x, b0, s50);
    s51 = _mm512_fmadd_pd(x, b1, s51);
  }
  _mm512_storeu_pd(sum[0], s00);
  _mm512_storeu_pd(sum_next[0], s01);
  _mm512_storeu_pd(sum[1], s10);
  _mm512_storeu_pd(sum_next[1], s11);
  _mm512_storeu_pd(sum[2], s20);
  _mm512_storeu_pd(sum_next[2], s21);
  _mm512_storeu_pd(sum[3], s30);
  _mm512_storeu_pd(sum_next[3], s31);
  _mm512_storeu_pd(sum[4], s40);
  _mm512_storeu_pd(sum_next[4], s41);
  _mm512_storeu_pd(sum[5], s50);
  _mm512_storeu_pd(sum_next[5], s51);
}

// Two strips of a (a and a_next, twelve columns) against two neighbouring panels, in
// twenty-four registers of eight: each panel's row is loaded once for both strips. Every
// cell gets the fused multiply-adds of tile_fma() in the same order.
// With `into`, the twelve rows of sixteen cells go straight to c's cells there (row
// after row, ldc apart): copied for the first chunk of rows, added after, as
// store_sums() adds them.
__attribute__((target("avx512f"))) void tile_quad_fma512(const double *a, const double *a_next, const double *b,
                                                         const double *b_next, int rows, TileSums &s00_out,
                                                         TileSums &s01_out, TileSums &s10_out, TileSums &s11_out,
                                                         double *into = nullptr, std::size_t ldc = 0,
                                                         bool first = false) {
  __m512d p00 = _mm512_setzero_pd(), p01 = p00, p10 = p00, p11 = p00, p20 = p00, p21 = p00, p30 = p00, p31 = p00,
          p40 = p00, p41 = p00, p50 = p00, p51 = p00;
  __m512d q00 = p00, q01 = p00, q10 = p00, q11 = p00, q20 = p00, q21 = p00, q30 = p00, q31 = p00, q40 = p00,
          q41 = p00, q50 = p00, q51 = p00;
  for (int r = 0; r < rows; ++r, a += kTileRows, a_next += kTileRows, b += kPanelCols, b_next += kPanelCols) {
    const __m512d b0 = _mm512_loadu_pd(b), b1 = _mm512_loadu_pd(b_next);
    __m512d x = _mm512_set1_pd(a[0]);
    p00 = _mm512_fmadd_pd(x, b0, p00);
    p01 = _mm512_fmadd_pd(x, b1, p01);
    x = _mm512_set1_pd(a[1]);
    p10 = _mm512_fmadd_pd(x, b0, p10);
    p11 = _mm512_fmadd_pd(x, b1, p11);
    x = _mm512_set1_pd(a[2]);
    p20 = _mm512_fmadd_pd(x, b0, p20);
    p21 = _mm512_fmadd_pd(x, b1, p21);
    x = _mm512_set1_pd(a[3]);
    p30 = _mm512_fmadd_pd(x, b0, p30);
    p31 = _mm512_fmadd_pd(x, b1, p31);
    x = _mm512_set1_pd(a[4]);
    p40 = _mm512_fmadd_pd(x, b0, p40);
    p41 = _mm512_fmadd_pd(x, b1, p41);
    x = _mm512_set1_pd(a[5]);
    p50 = _mm512_fmadd_pd(x, b0, p50);
    p51 = _mm512_fmadd_pd(x, b1, p51);
    x = _mm512_set1_pd(a_next[0]);
    q00 = _mm512_fmadd_pd(x, b0, q00);
    q01 = _mm512_fmadd_pd(x, b1, q01);
    x = _mm512_set1_pd(a_next[1]);
    q10 = _mm512_fmadd_pd(x, b0, q10);
    q11 = _mm512_fmadd_pd(x, b1, q11);
    x = _mm512_set1_pd(a_next[2]);
    q20 = _mm512_fmadd_pd(x, b0, q20);
    q21 = _mm512_fmadd_pd(x, b1, q21);
    x = _mm512_set1_pd(a_next[3]);
    q30 = _mm512_fmadd_pd(x, b0, q30);
    q31 = _mm512_fmadd_pd(x, b1, q31);
    x = _mm512_set1_pd(a_next[4]);
    q40 = _mm512_fmadd_pd(x, b0, q40);
    q41 = _mm512_fmadd_pd(x, b1, q41);
    x = _mm512_set1_pd(a_next[5]);
    q50 = _mm512_fmadd_pd(x, b0, q50);
    q51 = _mm512_fmadd_pd(x, b1, q51);
  }
  const __m512d p[6][2] = {{p00, p01}, {p10, p11}, {p20, p21}, {p30, p31}, {p40, p41}, {p50, p51}};
  const __m512d q[6][2] = {{q00, q01}, {q10, q11}, {q20, q21}, {q30, q31}, {q40, q41}, {q50, q51}};
  if (into != nullptr) {
    for (int i = 0; i < 2 * kTileRows; ++i) {
      const __m512d *cells = i < kTileRows ? p[i] : q[i - kTileRows];
      double *out = into + static_cast<std::size_t>(i) * ldc;
      for (int h = 0; h < 2; ++h) {
        double *at = out + h * kPanelCols;
        _mm512_storeu_pd(at, first ? cells[h] : _mm512_add_pd(_mm512_loadu_pd(at), cells[h]));
      }
    }
    return;
  }
  for (int i = 0; i < kTileRows; ++i) {
    _mm512_storeu_pd(s00_out[i], p[i][0]);
    _mm512_storeu_pd(s01_out[i], p[i][1]);
    _mm512_storeu_pd(s10_out[i], q[i][0]);
    _mm512_storeu_pd(s11_out[i], q[i][1]);
  }
}

// Strips of a (two or three) against a last panel of four columns or fewer, turned
// around: each register holds one column of a tile (its six cells in six lanes) and each
// row of b is broadcast, so that eight or twelve registers of eight lanes carry 48 or 72
// cells where registers of four carry 24. Every cell gets the fused multiply-adds of
// tile_fma() in the same order (a product's factors commute exactly), its columns past
// the panel 0. (The loops have fixed bounds and unroll: the accumulators stay in
// registers.)
template <int kStrips>
__attribute__((target("avx512f"))) void tile_half_turned512(const double *const (&strips)[kStrips], const double *b,
                                                            int rows, TileSums *const (&sums)[kStrips]) {
  constexpr __mmask8 kTile = (1u << kTileRows) - 1;
  constexpr int kCols = kPanelCols / 2;
  __m512d acc[kStrips][kCols];
#pragma GCC unroll 4
  for (int t = 0; t < kStrips; ++t)
#pragma GCC unroll 4
    for (int j = 0; j < kCols; ++j) acc[t][j] = _mm512_setzero_pd();
  for (int r = 0; r < rows; ++r, b += kPanelCols) {
    __m512d x[kStrips];
#pragma GCC unroll 4
    for (int t = 0; t < kStrips; ++t) x[t] = _mm512_maskz_loadu_pd(kTile, strips[t] + static_cast<std::size_t>(r) * kTileRows);
#pragma GCC unroll 4
    for (int j = 0; j < kCols; ++j) {
      const __m512d y = _mm512_set1_pd(b[j]);
#pragma GCC unroll 4
      for (int t = 0; t < kStrips; ++t) acc[t][j] = _mm512_fmadd_pd(x[t], y, acc[t][j]);
    }
  }
#pragma GCC unroll 4
  for (int t = 0; t < kStrips; ++t) {
    alignas(64) double column[kCols][8];
#pragma GCC unroll 4
    for (int j = 0; j < kCols; ++j) _mm512_store_pd(column[j], acc[t][j]);
    TileSums &sum = *sums[t];
    for (int i = 0; i < kTileRows; ++i) {
      for (int j = 0; j < kCols; ++j) sum[i][j] = column[j][i];
      for (int j = kCols; j < kPanelCols; ++j) sum[i][j] = 0;
    }
  }
}

// One tile in six registers of eight, for a lone last panel: the same fused multiply-adds
// in the same order as tile_fma().
__attribute__((target("avx512f"))) void tile_fma512(const double *a, const double *b, int rows,
                                                    double (&sum)[kTileRows][kPanelCols]) {
  __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
  for (int r = 0; r < rows; ++r, a += kTileRows, b += kPanelCols) {
    const __m512d b0 = _mm512_loadu_pd(b);
    s0 = _mm512_fmadd_pd(_mm512_set1_pd(a[0]), b0, s0);
    s1 = _mm512_fmadd_pd(_mm512_set1_pd(a[1]), b0, s1);
    s2 = _mm512_fmadd_pd(_mm512_set1_pd(a[2]), b0, s2);
    s3 = _mm512_fmadd_pd(_mm512_set1_pd(a[3]), b0, s3);
    s4 = _mm512_fmadd_pd(_mm512_set1_pd(a[4]), b0, s4);
    s5 = _mm512_fmadd_pd(_mm512_set1_pd(a[5]), b0, s5);
  }
  _mm512_storeu_pd(sum[0], s0);
  _mm512_storeu_pd(sum[1], s1);
  _mm512_storeu_pd(sum[2], s2);
  _mm512_storeu_pd(sum[3], s3);
  _mm512_storeu_pd(sum[4], s4);
  _mm512_storeu_pd(sum[5], s5);
}
#endif

// Columns first .. first + width - 1 (width <= strip) of the rows, as a packed strip of
// rows x strip cells, zero beyond width.
void pack_strip(const double *const *rows_of, int first, int width, int rows, int strip, double *out) {
  for (int r = 0; r < rows; ++r, out += strip) {
    const double *row = rows_of[r] + first;
    int j = 0;
    for (; j < width; ++j) out[j] = row[j];
    for (; j < strip; ++j) out[j] = 0;
  }
}

// The tile kernel of this processor, chosen once per product rather than per tile: the
// answer lives in memory that every thread reads.
enum class TileKernel { kPlain, kFma, kFma512 };
TileKernel tile_kernel() {
  return fast_fma512() ? TileKernel::kFma512 : fast_fma() ? TileKernel::kFma : TileKernel::kPlain;
}

void tile_sums(TileKernel kernel, const double *a, const double *b, int rows, double (&sum)[kTileRows][kPanelCols]) {
#if VARSIFT_X86
  if (kernel == TileKernel::kFma512) return tile_fma512(a, b, rows, sum);
  if (kernel != TileKernel::kPlain) return tile_fma(a, b, rows, sum);
#else
  (void)kernel;
#endif
  tile_plain(a, b, rows, sum);
}

// The sums of the strip a with panel b and, when b_next is not null, with the panel
// after it as well; the same doubles whichever tile computes them.
void tile_sums(TileKernel kernel, const double *a, const double *b, const double *b_next, int rows, TileSums &sum,
               TileSums &sum_next) {
#if VARSIFT_X86
  if (b_next != nullptr && kernel == TileKernel::kFma512) return tile_pair_fma512(a, b, b_next, rows, sum, sum_next);
#endif
  tile_sums(kernel, a, b, rows, sum);
  if (b_next != nullptr) tile_sums(kernel, a, b_next, rows, sum_next);
}

// The sums of two neighbouring strips a and a_next with two neighbouring panels b and
// b_next; the same doubles as two calls of the above.
void tile_sums(TileKernel kernel, const double *a, const double *a_next, const double *b, const double *b_next,
               int rows, TileSums &sum, TileSums &sum_next, TileSums &sum2, TileSums &sum2_next) {
#if VARSIFT_X86
  if (kernel == TileKernel::kFma512) return tile_quad_fma512(a, a_next, b, b_next, rows, sum, sum_next, sum2, sum2_next);
#endif
  tile_sums(kernel, a, b, b_next, rows, sum, sum_next);
  tile_sums(kernel, a_next, b, b_next, rows, sum2, sum2_next);
}

// Adds (or, for the first chunk of rows, copies) the sums of a tile of ni x nj cells to
// c's cells from row i0 and column j0.
inline void store_sums(const TileSums &sum, int ni, int nj, bool first, double *c, std::size_t ldc, int i0, int j0) {
  if (ni == kTileRows && nj == kPanelCols && !first) {
    // A whole tile: fixed bounds, which the compiler turns into vector adds.
    for (int i = 0; i < kTileRows; ++i) {
      double *out = c + static_cast<std::size_t>(i0 + i) * ldc + j0;
      for (int j = 0; j < kPanelCols; ++j) out[j] += sum[i][j];
    }
    return;
  }
  for (int i = 0; i < ni; ++i) {
    double *out = c + static_cast<std::size_t>(i0 + i) * ldc + j0;
    if (first)
      std::copy(sum[i], sum[i] + nj, out);
    else
      for (int j = 0; j < nj; ++j) out[j] += sum[i][j];
  }
}

// Strip t of a packed table at `first` + t `stride`, from the chunk's first row.
struct Strips {
  const double *first;
  std::size_t stride;
  const double *strip(int t) const { return first + static_cast<std::size_t>(t) * stride; }
};

// One chunk of `chunk` rows: the strips of a (a_cols columns in all) against every panel
// of b, two panels at a time where there are two, into c (copied for the first chunk,
// added after). Blocks of `block_tiles` strips of a at a time, each block meeting every
// panel in turn and each panel every strip of the block: the panel stays in the nearest
// cache while the block's strips stream from the next. Every cell gets the same sums in
// any order.
class ChunkPass {
 public:
  ChunkPass(TileKernel kernel, Strips a, int a_cols, Strips b, int b_cols, int chunk, bool first, double *c,
            std::size_t ldc)
      : kernel_(kernel), a_(a), b_(b), a_cols_(a_cols), b_cols_(b_cols), chunk_(chunk), first_(first), c_(c), ldc_(ldc) {}

  void run(int block_tiles) {
    const int block_cols = block_tiles * kTileRows;
    for (int block = 0; block < a_cols_; block += block_cols) {
      const int block_end = std::min(a_cols_, block + block_cols);
      for (int j0 = 0; j0 < b_cols_; j0 += 2 * kPanelCols) {
        if (j0 + kPanelCols >= b_cols_ && b_cols_ - j0 <= kPanelCols / 2 && kernel_ != TileKernel::kPlain) {
          meet_half(block, block_end, j0);
          continue;
        }
        for (int i0 = block; i0 < block_end; i0 += kTileRows) {
          if (i0 + kTileRows < block_end && j0 + kPanelCols < b_cols_) {
            meet_two(i0, j0);
            i0 += kTileRows;
          } else {
            meet(i0, j0);
          }
        }
      }
    }
  }

 private:
  void store(const TileSums &sum, int ni, int nj, int i0, int j0) { store_sums(sum, ni, nj, first_, c_, ldc_, i0, j0); }

  // The strip from column i0 of a against the panel from column j0 of b, and the panel
  // after it where there is one.
  void meet(int i0, int j0) {
    const bool pair = j0 + kPanelCols < b_cols_;
    const double *panel = b_.strip(j0 / kPanelCols);
#if VARSIFT_X86
    // A last panel of four columns or fewer: half the lanes, the same multiply-adds.
    if (!pair && b_cols_ - j0 <= kPanelCols / 2 && kernel_ != TileKernel::kPlain) {
      tile_half_fma(a_.strip(i0 / kTileRows), panel, chunk_, sum_);
      store(sum_, std::min(kTileRows, a_cols_ - i0), b_cols_ - j0, i0, j0);
      return;
    }
#endif
    tile_sums(kernel_, a_.strip(i0 / kTileRows), panel, pair ? b_.strip(j0 / kPanelCols + 1) : nullptr, chunk_, sum_,
              sum_next_);
    const int ni = std::min(kTileRows, a_cols_ - i0);
    store(sum_, ni, std::min(kPanelCols, b_cols_ - j0), i0, j0);
    if (pair) store(sum_next_, ni, std::min(kPanelCols, b_cols_ - j0 - kPanelCols), i0, j0 + kPanelCols);
  }

  // Two strips and two panels at once, where a block has them.
  void meet_two(int i0, int j0) {
#if VARSIFT_X86
    // Two whole tiles by two whole panels: the kernel writes c itself.
    if (kernel_ == TileKernel::kFma512 && i0 + 2 * kTileRows <= a_cols_ && j0 + 2 * kPanelCols <= b_cols_) {
      tile_quad_fma512(a_.strip(i0 / kTileRows), a_.strip(i0 / kTileRows + 1), b_.strip(j0 / kPanelCols),
                       b_.strip(j0 / kPanelCols + 1), chunk_, sum_, sum_next_, sum_, sum_next_,
                       c_ + static_cast<std::size_t>(i0) * ldc_ + j0, ldc_, first_);
      return;
    }
#endif
    TileSums sum2, sum2_next;
    tile_sums(kernel_, a_.strip(i0 / kTileRows), a_.strip(i0 / kTileRows + 1), b_.strip(j0 / kPanelCols),
              b_.strip(j0 / kPanelCols + 1), chunk_, sum_, sum_next_, sum2, sum2_next);
    const int ni2 = std::min(kTileRows, a_cols_ - i0 - kTileRows), nj_next = std::min(kPanelCols, b_cols_ - j0 - kPanelCols);
    store(sum_, kTileRows, kPanelCols, i0, j0);
    store(sum_next_, kTileRows, nj_next, i0, j0 + kPanelCols);
    store(sum2, ni2, kPanelCols, i0 + kTileRows, j0);
    store(sum2_next, ni2, nj_next, i0 + kTileRows, j0 + kPanelCols);
  }

  // A last panel of four columns or fewer against the strips from column i0 to the
  // block's end, three strips at a time, or two, where the block has them.
  void meet_half(int i0, int block_end, int j0) {
#if VARSIFT_X86
    if (kernel_ == TileKernel::kFma512) {
      const double *panel = b_.strip(j0 / kPanelCols);
      TileSums sum2;
      TileSums *const sums[3] = {&sum_, &sum_next_, &sum2};
      // The sums of the `strips` strips from i0 into c, then i0 past them.
      const auto store_strips = [&](int strips) {
        for (int s = 0; s < strips; ++s) store(*sums[s], kTileRows, b_cols_ - j0, i0 + s * kTileRows, j0);
        i0 += strips * kTileRows;
      };
      while (i0 + 3 * kTileRows <= block_end) {
        const int t = i0 / kTileRows;
        tile_half_turned512<3>({a_.strip(t), a_.strip(t + 1), a_.strip(t + 2)}, panel, chunk_, {sums[0], sums[1], sums[2]});
        store_strips(3);
      }
      if (i0 + 2 * kTileRows <= block_end) {
        const int t = i0 / kTileRows;
        tile_half_turned512<2>({a_.strip(t), a_.strip(t + 1)}, panel, chunk_, {sums[0], sums[1]});
        store_strips(2);
      }
    }
#endif
    for (; i0 < block_end; i0 += kTileRows) meet(i0, j0);
  }

  const TileKernel kernel_;
  const Strips a_, b_;
  const int a_cols_, b_cols_, chunk_;
  const bool first_;
  double *const c_;
  const std::size_t ldc_;
  TileSums sum_, sum_next_;  // the sums of the tiles being met
};

void chunk_pass(TileKernel kernel, Strips a, int a_cols, Strips b, int b_cols, int chunk, bool first, double *c,
                std::size_t ldc, int block_tiles = 1 << 20) {
  ChunkPass(kernel, a, a_cols, b, b_cols, chunk, first, c, ldc).run(block_tiles);
}

// The strips of a table packed whole (`rows` rows), from row r0.
Strips packed_tiles_at(const double *tiles, int rows, int r0) {
  return {tiles + static_cast<std::size_t>(r0) * kTileRows, static_cast<std::size_t>(rows) * kTileRows};
}
Strips packed_panels_at(const double *panels, int rows, int r0) {
  return {panels + static_cast<std::size_t>(r0) * kPanelCols, static_cast<std::size_t>(rows) * kPanelCols};
}

}  // namespace

std::size_t packed_tiles_doubles(int rows, int cols) {
  return static_cast<std::size_t>((cols + kTileRows - 1) / kTileRows) * rows * kTileRows;
}

std::size_t packed_panels_doubles(int rows, int cols) {
  return static_cast<std::size_t>((cols + kPanelCols - 1) / kPanelCols) * rows * kPanelCols;
}

void pack_panels(const double *const *rows_of, int cols, int rows, double *panels) {
  for (int j0 = 0; j0 < cols; j0 += kPanelCols, panels += static_cast<std::size_t>(rows) * kPanelCols)
    pack_strip(rows_of, j0, std::min(kPanelCols, cols - j0), rows, kPanelCols, panels);
}

// The rows are taken a chunk at a time, so that the chunk of every tile of a and that of
// one panel of b stay in the core's caches while each panel's chunk meets every tile's:
// the tables then stream from memory once, whatever their size, and the threads do not
// contend for the shared cache.
constexpr int kChunkRows = 256;

void fast_cross_packed(const double *a_tiles, int a_cols, const double *b_panels, int b_cols, int rows, double *c,
                       std::size_t ldc) {
  if (rows <= 0) {
    for (int i = 0; i < a_cols; ++i) std::fill_n(c + static_cast<std::size_t>(i) * ldc, b_cols, 0.0);
    return;
  }
  const TileKernel kernel = tile_kernel();
  for (int r0 = 0; r0 < rows; r0 += kChunkRows)
    chunk_pass(kernel, packed_tiles_at(a_tiles, rows, r0), a_cols, packed_panels_at(b_panels, rows, r0), b_cols,
               std::min(kChunkRows, rows - r0), r0 == 0, c, ldc);
}

// The scattered table is never formed whole: for a block of its tiles, a chunk of its
// rows at a time (a block's chunk stays in the core's nearest caches whatever the width
// of the bases) is gathered from the bases and met with the same rows of every panel of
// b. The chunks are fixed, never a matter of how many permutations share a call or of
// the bases' width, so that each permutation's cells are the same sums whichever
// permutations it is computed with.
namespace {
constexpr int kGatherAhead = 4;  // rows of the scattered bases asked for ahead of their use
constexpr int kBlockTiles = 8;   // tiles of the scattered table whose cells of c stay close

// Rows gathered in random order, which the processor cannot foresee, are asked for a
// few rows ahead of their use, from tables too large for the nearest caches.
bool worth_fetching_ahead(std::size_t table_bytes) { return table_bytes > (std::size_t{256} << 10); }
void fetch_ahead(const double *from, int count) {
  const char *bytes = reinterpret_cast<const char *>(from);
  for (std::size_t byte = 0; byte < static_cast<std::size_t>(count) * sizeof(double) + 63; byte += 64)
    __builtin_prefetch(bytes + byte);
}

// Row d of a tile, from its column `within` on: `Run` cells of row inverse[d] of the
// bases (from the run's first column), for the chunk's rows; `left` rows of inverse
// remain from the chunk's first, for asking ahead.
template <int Run>
void gather_rows(const double *bases, int z, const int *inverse, int chunk, int left, double *out, bool ahead) {
  for (int d = 0; d < chunk; ++d, out += kTileRows) {
    if (ahead && d + kGatherAhead < left) fetch_ahead(bases + static_cast<std::size_t>(inverse[d + kGatherAhead]) * z, Run);
    const double *source = bases + static_cast<std::size_t>(inverse[d]) * z;
    std::memcpy(out, source, Run * sizeof(double));  // a fixed size: a few vector moves
  }
}
void gather_run(int run, const double *bases, int z, const int *inverse, int chunk, int left, double *out, bool ahead) {
  static_assert(kTileRows == 6, "a run is one to six cells");
  switch (run) {
    case 1: return gather_rows<1>(bases, z, inverse, chunk, left, out, ahead);
    case 2: return gather_rows<2>(bases, z, inverse, chunk, left, out, ahead);
    case 3: return gather_rows<3>(bases, z, inverse, chunk, left, out, ahead);
    case 4: return gather_rows<4>(bases, z, inverse, chunk, left, out, ahead);
    case 5: return gather_rows<5>(bases, z, inverse, chunk, left, out, ahead);
    default: return gather_rows<6>(bases, z, inverse, chunk, left, out, ahead);
  }
}

// The same for a table of one chunk, from the order itself: row s of the bases goes to
// row order[s] of the tile, so that no inverse order need be formed.
template <int Run>
void scatter_rows(const double *bases, int z, const int *order, int rows, double *out) {
  for (int s = 0; s < rows; ++s)
    std::memcpy(out + static_cast<std::size_t>(order[s]) * kTileRows, bases + static_cast<std::size_t>(s) * z,
                Run * sizeof(double));
}
void scatter_run(int run, const double *bases, int z, const int *order, int rows, double *out) {
  switch (run) {
    case 1: return scatter_rows<1>(bases, z, order, rows, out);
    case 2: return scatter_rows<2>(bases, z, order, rows, out);
    case 3: return scatter_rows<3>(bases, z, order, rows, out);
    case 4: return scatter_rows<4>(bases, z, order, rows, out);
    case 5: return scatter_rows<5>(bases, z, order, rows, out);
    default: return scatter_rows<6>(bases, z, order, rows, out);
  }
}
}  // namespace

int permutations_per_item(int z, long nperm, int threads) {
  // Wider items stream the residual table fewer times, and about 48 columns take most
  // of that gain; three items a thread keep any from waiting long for the last where
  // the test is short. Wider bases waste little on one part-filled tile.
  int fewest = 1;
  while (z < kTileRows && (fewest * z) % kTileRows != 0) ++fewest;
  int per_item = fewest;
  while (per_item * z < 48 && (per_item + fewest) * 3L * threads <= nperm) per_item += fewest;
  return per_item;
}

std::size_t scattered_cross_doubles(int z, int count, int rows) {
  const std::size_t tiles = static_cast<std::size_t>(kChunkRows) *
                            std::min(kBlockTiles, (z * count + kTileRows - 1) / kTileRows) * kTileRows;
  // A table of several chunks gathers its rows through the inverse orders, kept after
  // the tiles (two ints to a double).
  const std::size_t inverse = rows > kChunkRows ? (static_cast<std::size_t>(rows) * count + 1) / 2 : 0;
  return tiles + inverse;
}

void scattered_cross(const double *bases, int z, const int *orders, int count, const double *b_panels, int b_cols,
                     int rows, double *c, std::size_t ldc, double *scratch) {
  const int width = z * count, tiles = (width + kTileRows - 1) / kTileRows, chunk_rows = kChunkRows;
  if (rows <= 0) {
    for (int i = 0; i < width; ++i) std::fill_n(c + static_cast<std::size_t>(i) * ldc, b_cols, 0.0);
    return;
  }
  const bool one_chunk = rows <= chunk_rows;
  int *inverse = nullptr;
  if (!one_chunk) {
    // Row s of the bases goes to row order_t[s] of the scattered ones.
    inverse = reinterpret_cast<int *>(scratch + static_cast<std::size_t>(kChunkRows) *
                                                    std::min(kBlockTiles, tiles) * kTileRows);
    for (int t = 0; t < count; ++t) {
      const int *order = orders + static_cast<std::size_t>(t) * rows;
      int *back = inverse + static_cast<std::size_t>(t) * rows;
      for (int s = 0; s < rows; ++s) back[order[s]] = s;
    }
  }
  const TileKernel kernel = tile_kernel();
  const bool ahead = worth_fetching_ahead(static_cast<std::size_t>(rows) * z * sizeof(double));
  // A block of tiles at a time over every chunk of rows, so that the block's cells of c
  // stay in the core's nearest caches from the first chunk to the last (a wide scattered
  // table would otherwise send every cell of c out to the shared cache and back on each
  // chunk). The chunks, and so each cell's sums, are the same whatever the blocks.
  for (int b0 = 0; b0 < tiles; b0 += kBlockTiles) {
    const int block_tiles = std::min(kBlockTiles, tiles - b0), col0 = b0 * kTileRows;
    const int cols = std::min(width - col0, block_tiles * kTileRows);
    // The permutations whose columns the block holds.
    const int t_first = col0 / z, t_last = (col0 + cols - 1) / z;
    for (int r0 = 0; r0 < rows; r0 += chunk_rows) {
      const int chunk = std::min(chunk_rows, rows - r0);
      // Each permutation's columns in the block, in runs that each lie in one tile: a
      // run at a time over every row of the chunk, so that its copy has a fixed length.
      for (int t = t_first; t <= t_last; ++t) {
        const int from = std::max(col0 - t * z, 0), to = std::min(col0 + cols - t * z, z);
        for (int k = from; k < to;) {
          const int at = k + t * z - col0, tile = at / kTileRows, within = at % kTileRows;
          const int run = std::min(to - k, kTileRows - within);
          double *const out = scratch + static_cast<std::size_t>(tile) * chunk * kTileRows + within;
          if (one_chunk) {
            scatter_run(run, bases + k, z, orders + static_cast<std::size_t>(t) * rows, rows, out);
          } else {
            gather_run(run, bases + k, z, inverse + static_cast<std::size_t>(t) * rows + r0, chunk, rows - r0, out,
                       ahead);
          }
          k += run;
        }
      }
      // The last tile's columns past the table.
      if (cols % kTileRows != 0) {
        double *last = scratch + static_cast<std::size_t>(cols / kTileRows) * chunk * kTileRows;
        for (int d = 0; d < chunk; ++d)
          std::fill(last + static_cast<std::size_t>(d) * kTileRows + cols % kTileRows,
                    last + static_cast<std::size_t>(d + 1) * kTileRows, 0.0);
      }
      chunk_pass(kernel, {scratch, static_cast<std::size_t>(chunk) * kTileRows}, cols,
                 packed_panels_at(b_panels, rows, r0), b_cols, chunk, r0 == 0, c + static_cast<std::size_t>(col0) * ldc,
                 ldc);
    }
  }
}

// The permuted table Y_t is never formed whole either: a chunk of its rows for every
// permutation of the call is gathered into panels, and the packed a meets them there,
// tile after tile, so that a streams once a call and the chunk's panels stay in the
// core's cache. The chunks are fixed, as for the scattered product.
namespace {
constexpr int kPermutedChunkRows = 256, kPermutedBlockTiles = 2;  // two strips of a meet every panel in turn
}  // namespace

std::size_t permuted_cross_doubles(int b_cols, int count) {
  return packed_panels_doubles(kPermutedChunkRows, b_cols * count);
}

int permuted_per_item(int b_cols, long nperm, int threads) {
  constexpr int kItemCols = 128;
  int per_item = 1;
  while ((per_item + 1) * b_cols <= kItemCols && (per_item + 1) * 3L * threads <= nperm) ++per_item;
  return per_item;
}

void permuted_cross(const double *a_tiles, int a_cols, const double *const *b_rows, int b_cols, const int *orders,
                    int count, int rows, double *c, std::size_t ldc, double *scratch) {
  const int width = b_cols * count;
  if (rows <= 0 || width <= 0) {
    for (int i = 0; i < a_cols; ++i) std::fill_n(c + static_cast<std::size_t>(i) * ldc, width, 0.0);
    return;
  }
  const TileKernel kernel = tile_kernel();
  const int panels = (width + kPanelCols - 1) / kPanelCols;
  const bool ahead = worth_fetching_ahead(static_cast<std::size_t>(rows) * b_cols * sizeof(double));
  for (int r0 = 0; r0 < rows; r0 += kPermutedChunkRows) {
    const int chunk = std::min(kPermutedChunkRows, rows - r0);
    const std::size_t panel_stride = static_cast<std::size_t>(chunk) * kPanelCols;
    // Row d of the chunk of Y_t is row orders_t[r0 + d] of b: its cells go to the panels
    // that hold columns t b_cols .., a run of up to a panel's width at a time.
    for (int d = 0; d < chunk; ++d) {
      for (int t = 0; t < count; ++t) {
        const int *order = orders + static_cast<std::size_t>(t) * rows + r0 + d;
        if (ahead && r0 + d + kGatherAhead < rows) fetch_ahead(b_rows[order[kGatherAhead]], b_cols);
        const double *from = b_rows[*order];
        for (int j = 0; j < b_cols;) {
          const int at = t * b_cols + j, lane = at % kPanelCols, run = std::min(kPanelCols - lane, b_cols - j);
          double *out = scratch + static_cast<std::size_t>(at / kPanelCols) * panel_stride +
                        static_cast<std::size_t>(d) * kPanelCols + lane;
          for (int k = 0; k < run; ++k) out[k] = from[j + k];
          j += run;
        }
      }
    }
    // The last panel's columns past the table.
    for (int at = width; at < panels * kPanelCols; ++at)
      for (int d = 0; d < chunk; ++d)
        scratch[static_cast<std::size_t>(at / kPanelCols) * panel_stride + static_cast<std::size_t>(d) * kPanelCols +
                at % kPanelCols] = 0.0;
    chunk_pass(kernel, packed_tiles_at(a_tiles, rows, r0), a_cols, {scratch, panel_stride}, width, chunk, r0 == 0, c,
               ldc, kPermutedBlockTiles);
  }
}

void pack_tiles(const double *const *rows_of, int cols, int rows, double *tiles, int first) {
  for (int i0 = 0; i0 < cols; i0 += kTileRows, tiles += static_cast<std::size_t>(rows) * kTileRows)
    pack_strip(rows_of, first + i0, std::min(kTileRows, cols - i0), rows, kTileRows, tiles);
}

void fast_cross(const double *const *a, int a_cols, const double *const *b, int b_cols, int rows, double *c,
                std::size_t ldc, bool add) {
  // (The packed tables are written whole, their padding included, before they are read.)
  UnsetVector<double> panels(packed_panels_doubles(rows, b_cols)), tiles(packed_tiles_doubles(rows, a_cols));
  Vector<double> product(static_cast<std::size_t>(a_cols) * b_cols);
  pack_panels(b, b_cols, rows, panels.data());
  pack_tiles(a, a_cols, rows, tiles.data());
  fast_cross_packed(tiles.data(), a_cols, panels.data(), b_cols, rows, product.data(), static_cast<std::size_t>(b_cols));
  for (int i = 0; i < a_cols; ++i) {
    double *out = c + static_cast<std::size_t>(i) * ldc;
    const double *from = product.data() + static_cast<std::size_t>(i) * b_cols;
    for (int j = 0; j < b_cols; ++j) out[j] = add ? out[j] + from[j] : from[j];
  }
}

// ---------------------------------------------------------------- the basis

GrowingBasis::GrowingBasis(int rows, int most)
    : rows_(rows), most_(std::max(most, 1)), r_(static_cast<std::size_t>(most_) * most_),
      inverse_(static_cast<std::size_t>(most_) * most_) {
  // Room for every column, whose pages are touched only as the columns come: a selection
  // of a few steps among many candidates never clears the rest (at large n, tens of
  // megabytes on the calling thread).
  q_.reserve(static_cast<std::size_t>(rows) * most_);
}

bool GrowingBasis::add(const double *x) {
  if (size_ >= most_) return false;
  const int n = rows_, k = size_;
  Vector<double> v(x, x + n), coefficients(static_cast<std::size_t>(k) + 1, 0.0);
  double norm_x = 0;
  for (int r = 0; r < n; ++r) norm_x += x[r] * x[r];
  // Twice: the second pass takes out what rounding left of the first.
  for (int pass = 0; pass < 2; ++pass)
    for (int l = 0; l < k; ++l) {
      const double *q = column(l);
      double dot = 0;
      for (int r = 0; r < n; ++r) dot += q[r] * v[static_cast<std::size_t>(r)];
      for (int r = 0; r < n; ++r) v[static_cast<std::size_t>(r)] -= dot * q[r];
      coefficients[static_cast<std::size_t>(l)] += dot;
    }
  double norm = 0;
  for (int r = 0; r < n; ++r) norm += v[static_cast<std::size_t>(r)] * v[static_cast<std::size_t>(r)];
  norm = std::sqrt(norm);
  // A part at rounding level of the column is no new direction.
  if (!(norm > 64 * std::numeric_limits<double>::epsilon() * std::sqrt(norm_x)) || !std::isfinite(norm)) return false;
  q_.resize(static_cast<std::size_t>(k + 1) * n);  // within the room reserved: no column moves
  double *q = q_.data() + static_cast<std::size_t>(k) * n;
  for (int r = 0; r < n; ++r) q[r] = v[static_cast<std::size_t>(r)] / norm;
  for (int l = 0; l < k; ++l) r_[static_cast<std::size_t>(l) * most_ + k] = coefficients[static_cast<std::size_t>(l)];
  r_[static_cast<std::size_t>(k) * most_ + k] = norm;
  // R^-1 grows by a column: -R_old^-1 a / rho above 1 / rho.
  double added = 1.0 / (norm * norm);
  for (int l = 0; l < k; ++l) {
    double s = 0;
    for (int t = l; t < k; ++t) s += inverse_[static_cast<std::size_t>(l) * most_ + t] * coefficients[static_cast<std::size_t>(t)];
    const double cell = -s / norm;
    inverse_[static_cast<std::size_t>(l) * most_ + k] = cell;
    added += cell * cell;
  }
  inverse_[static_cast<std::size_t>(k) * most_ + k] = 1.0 / norm;
  inverse_norm2_ += added;
  frobenius2_ += norm_x;
  ++size_;
  return true;
}

}  // namespace varsift
