// The library's exact products: of its 1-based tables (multiply, cross_product,
// outer_product, behind the exported prodmat functions) and of tables held row after
// row (cross_rows, for the model with all of X). Each cell is a running sum that starts
// at zero and adds its terms in ascending order of the summation index; the kernels
// change only how many cells are worked on at once, never that order, so every cell is
// the double of the plain loop, on both instruction-set paths and at any thread count.
// (The fast products of the filters, which need not give those doubles, are in fast.cpp.)
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "products.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "lanes.h"

namespace varsift {

namespace {

// ------------------------------------------------ products
//
// A product is described by its two factors: the scalar a(i, k) and the row of b(k, j)
// across columns j, and by where each finished sum goes.

struct RowsOf {  // a(i, k) = A[i][k]: the rows of A
  ConstTab t;
  VARSIFT_INLINE double operator()(int i, int k) const { return t[i][k]; }
};
struct ColumnsOf {  // a(i, k) = A[k][i]: the columns of A, for A'A
  ConstTab t;
  VARSIFT_INLINE double operator()(int i, int k) const { return t[k][i]; }
};
struct RightRows {  // b(k, j) = B[k][j], four neighbours in one load
  ConstTab t;
  VARSIFT_INLINE void lanes(Lanes &v, int k, int j) const { load_lanes(v, &t[k][j]); }
  VARSIFT_INLINE double cell(int k, int j) const { return t[k][j]; }
};
struct RightTransposed {  // b(k, j) = A[j][k], gathered from four rows, for A A'
  ConstTab t;
  VARSIFT_INLINE void lanes(Lanes &v, int k, int j) const { column_lanes(v, t, j, k); }
  VARSIFT_INLINE double cell(int k, int j) const { return t[j][k]; }
};
struct IntoCells {  // C[i][j] = sum
  tab c;
  VARSIFT_INLINE void put(int i, int j, const Lanes &s) const { store_lanes(&c[i][j], s); }
  VARSIFT_INLINE void put(int i, int j, double s) const { c[i][j] = s; }
};
struct IntoBothTriangles {  // for i <= j: B[i][j] = B[j][i] = sum; the rest is not needed
  tab b;
  VARSIFT_INLINE void put(int i, int j, const Lanes &s) const {
    #pragma GCC unroll 8
    for (int l = 0; l < 4; ++l) put(i, j + l, s[l]);
  }
  VARSIFT_INLINE void put(int i, int j, double s) const {
    if (i > j) return;
    b[i][j] = s;
    b[j][i] = s;
  }
};

// Cells (i..i+MR-1) x (j..j+4*NV-1), or the single column j when NV is 0.
template <int MR, int NV, class A, class B, class Out>
VARSIFT_INLINE void product_block(const A &a, const B &b, const Out &out, int inner, int i, int j) {
  if constexpr (NV == 0) {
    double sum[MR] = {};
    for (int k = 1; k <= inner; ++k) {
      const double bk = b.cell(k, j);
      #pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) sum[r] += a(i + r, k) * bk;
    }
    #pragma GCC unroll 8
    for (int r = 0; r < MR; ++r) out.put(i + r, j, sum[r]);
  } else {
    Lanes sum[MR][NV];
    #pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
      #pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) sum[r][v] = Lanes{};  // +0.0 in every lane
    for (int k = 1; k <= inner; ++k) {
      Lanes bk[NV];
      #pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) b.lanes(bk[v], k, j + 4 * v);
      #pragma GCC unroll 8
      for (int r = 0; r < MR; ++r) {
        const double ar = a(i + r, k);  // a scalar times lanes is broadcast from memory
        #pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) sum[r][v] += ar * bk[v];
      }
    }
    #pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
      #pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) out.put(i + r, j + 4 * v, sum[r][v]);
  }
}

// Rows 1..rows of the columns j..j+4*NV-1 (one column when NV is 0), four rows a block.
template <int NV, class A, class B, class Out>
VARSIFT_INLINE void product_panel(const A &a, const B &b, const Out &out, int inner, int rows, int j) {
  int i = 1;
  for (; i + 3 <= rows; i += 4) product_block<4, NV>(a, b, out, inner, i, j);
  switch (rows - i + 1) {
    case 3: product_block<3, NV>(a, b, out, inner, i, j); break;
    case 2: product_block<2, NV>(a, b, out, inner, i, j); break;
    case 1: product_block<1, NV>(a, b, out, inner, i, j); break;
    default: break;
  }
}

// Every cell of rows 1..rows and columns 1..cols; with `upper`, only the rows that
// reach the upper triangle of each panel are formed.
template <class A, class B, class Out>
VARSIFT_INLINE void product(const A &a, const B &b, const Out &out, int inner, int rows, int cols,
                            bool upper) {
  const auto rows_for = [&](int last_column) { return upper && last_column < rows ? last_column : rows; };
  int j = 1;
  for (; j + 7 <= cols; j += 8) product_panel<2>(a, b, out, inner, rows_for(j + 7), j);
  for (; j + 3 <= cols; j += 4) product_panel<1>(a, b, out, inner, rows_for(j + 3), j);
  for (; j <= cols; ++j) product_panel<0>(a, b, out, inner, rows_for(j), j);
}

struct Multiply {
  VARSIFT_INLINE void operator()(ConstTab a, ConstTab b, tab c) const {
    product(RowsOf{a}, RightRows{b}, IntoCells{c}, cols_of(a), rows_of(a), cols_of(b), false);
  }
};

// A rectangle of C = A B, the rows and columns counted from an offset: each cell is the
// same sum as in the whole product.
struct RowsFrom {
  ConstTab t;
  int offset;
  VARSIFT_INLINE double operator()(int i, int k) const { return t[i + offset][k]; }
};
struct RightRowsFrom {
  ConstTab t;
  int offset;
  VARSIFT_INLINE void lanes(Lanes &v, int k, int j) const { load_lanes(v, &t[k][j + offset]); }
  VARSIFT_INLINE double cell(int k, int j) const { return t[k][j + offset]; }
};
struct IntoCellsFrom {
  tab c;
  int row_offset, col_offset;
  VARSIFT_INLINE void put(int i, int j, const Lanes &s) const { store_lanes(&c[i + row_offset][j + col_offset], s); }
  VARSIFT_INLINE void put(int i, int j, double s) const { c[i + row_offset][j + col_offset] = s; }
};
struct MultiplyPart {
  VARSIFT_INLINE void operator()(ConstTab a, ConstTab b, tab c, int first_row, int rows, int first_col,
                                 int cols) const {
    product(RowsFrom{a, first_row - 1}, RightRowsFrom{b, first_col - 1}, IntoCellsFrom{c, first_row - 1, first_col - 1},
            cols_of(a), rows, cols, false);
  }
};
struct CrossProduct {
  VARSIFT_INLINE void operator()(ConstTab a, tab b) const {
    const int cols = cols_of(a);
    product(ColumnsOf{a}, RightRows{a}, IntoBothTriangles{b}, rows_of(a), cols, cols, true);
  }
};
struct OuterProduct {
  VARSIFT_INLINE void operator()(ConstTab a, tab b) const {
    const int rows = rows_of(a);
    product(RowsOf{a}, RightTransposed{a}, IntoBothTriangles{b}, cols_of(a), rows, rows, true);
  }
};

// The cross-product A'B is cut into panels of kPanelRows x kPanelCols cells, one to a
// work item, and the rows summed over into chunks of kChunk rows. For each chunk the
// panel's parts of A and B are packed into contiguous blocks that stay in the core's
// cache (zero-padded to whole tiles), and tiles of 4 x 8 cells keep their sums in
// registers while they run over the chunk. Each cell is summed over the rows in
// ascending order, chunk after chunk, so it does not depend on who computed it.
constexpr int kPanelRows = 64, kPanelCols = 64, kChunk = 256;
static_assert(kPanelRows == kPanelCols, "panels are square, so that half-sized ones still tile the upper triangle");

struct Panel {
  const RowTable *a, *b;
  const int *order;
  int i0, ni, j0, nj;  // the panel's cells of C
  std::size_t ldc;     // C's row length
  bool subtract;       // C -= A'B instead of C = A'B
  const RowPreparation *prepared;  // how the cells of both tables are read, or null: as they are
};

// How pack_chunk() reads a row's cells: as they are, or through the preparation of the
// row (in vectors four at a time: the reads of a table too large for the caches stall,
// and GCC at -O2 leaves a plain loop scalar).
struct AsTheyAre {
  template <int Width>
  VARSIFT_INLINE void whole(const double *from, double *to) const { std::memcpy(to, from, Width * sizeof(double)); }
  VARSIFT_INLINE double cell(double v) const { return v; }
};
struct PreparedRow {
  PreparedRow(const RowPreparation &f, int row)
      : scale(f.scale), shift(f.shift[row]), divisor(f.divisor != nullptr ? f.divisor[row] : 1.0),
        divide(f.divisor != nullptr) {}
  template <int Width>
  VARSIFT_INLINE void whole(const double *from, double *to) const {
    #pragma GCC unroll 2
    for (int h = 0; h < Width; h += 4) {
      Lanes v;
      load_lanes(v, from + h);
      v = v * scale - shift;
      if (divide) v = v / divisor;
      store_lanes(to + h, v);
    }
  }
  VARSIFT_INLINE double cell(double v) const {
    const double c = v * scale - shift;
    return divide ? c / divisor : c;
  }
  double scale, shift, divisor;
  bool divide;
};

// One row's `count` cells from `from` into strips of Width, `step` doubles apart, up to
// `padded` cells (zeros past the last).
template <int Width, class Read>
VARSIFT_INLINE void pack_row(const double *from, int count, int padded, double *strip, std::size_t step,
                             const Read &read) {
  for (int i = 0; i < padded; i += Width, strip += step) {
    if (i + Width <= count) read.template whole<Width>(from + i, strip);
    else
      for (int ii = 0; ii < Width; ++ii) strip[ii] = i + ii < count ? read.cell(from[i + ii]) : 0.0;
  }
}

// Strips of 4 rows of A and of 8 columns of B for the chunk of kc rows from k0, each with
// its kc values of a cell side by side, so that a tile reads both strips straight
// through (zero-padded to whole strips).
VARSIFT_INLINE void pack_chunk(const Panel &q, int k0, int kc, int tile_rows, int tile_cols, double *pa, double *pb) {
  const std::size_t a_step = static_cast<std::size_t>(kc) * 4, b_step = static_cast<std::size_t>(kc) * 8;
  for (int k = 0; k < kc; ++k) {
    const int row_b = q.order ? q.order[k0 + k] : k0 + k;
    const double *ar = q.a->row(k0 + k) + q.i0, *br = q.b->row(row_b) + q.j0;
    double *a_strip = pa + static_cast<std::size_t>(k) * 4, *b_strip = pb + static_cast<std::size_t>(k) * 8;
    if (q.prepared == nullptr) {
      pack_row<4>(ar, q.ni, tile_rows, a_strip, a_step, AsTheyAre{});
      pack_row<8>(br, q.nj, tile_cols, b_strip, b_step, AsTheyAre{});
    } else {
      pack_row<4>(ar, q.ni, tile_rows, a_strip, a_step, PreparedRow(*q.prepared, k0 + k));
      pack_row<8>(br, q.nj, tile_cols, b_strip, b_step, PreparedRow(*q.prepared, row_b));
    }
  }
}

// The cells of C a tile covers (4 rows from i, Width columns from j) into `cells`, 16
// to a row, or back: whole rows by memcpy, the tile's part past the panel's edge skipped
// (and read as 0).
template <int Width>
VARSIFT_INLINE void tile_cells_in(const Panel &q, const double *c, int i, int j, double (*cells)[16]) {
  const double *corner = c + static_cast<std::size_t>(q.i0 + i) * q.ldc + q.j0 + j;
  const bool whole = i + 4 <= q.ni && j + Width <= q.nj;
  for (int ii = 0; ii < 4; ++ii) {
    if (whole) std::memcpy(cells[ii], corner + ii * q.ldc, sizeof(double) * Width);
    else
      for (int jj = 0; jj < Width; ++jj) cells[ii][jj] = i + ii < q.ni && j + jj < q.nj ? corner[ii * q.ldc + jj] : 0.0;
  }
}
template <int Width>
VARSIFT_INLINE void tile_cells_out(const Panel &q, double *c, int i, int j, const double (*cells)[16]) {
  double *corner = c + static_cast<std::size_t>(q.i0 + i) * q.ldc + q.j0 + j;
  const bool whole = i + 4 <= q.ni && j + Width <= q.nj;
  for (int ii = 0; ii < 4; ++ii) {
    if (whole) std::memcpy(corner + ii * q.ldc, cells[ii], sizeof(double) * Width);
    else
      for (int jj = 0; jj < Width; ++jj)
        if (i + ii < q.ni && j + jj < q.nj) corner[ii * q.ldc + jj] = cells[ii][jj];
  }
}

// A panel's cells of C = A'B (or C -= A'B), tile after tile of 4 rows and two vectors
// of V across: with four lanes (Lanes) the two vectors are the halves of one strip of 8
// columns of B, with eight (Lanes8, where the processor has AVX-512) two neighbouring
// strips. Every cell goes through the same multiplications and additions in the same
// order whatever V (the build contracts none of them into fused multiply-adds), so the
// doubles are the same on both.

template <class V>
struct PanelKernel {
  static constexpr int kWidth = 2 * static_cast<int>(sizeof(V) / sizeof(double));  // columns of a tile

  VARSIFT_INLINE void operator()(const Panel *panel, double *c, double *packed) const {
    const Panel &q = *panel;
    const int tile_rows = (q.ni + 3) / 4 * 4, tile_cols = (q.nj + 7) / 8 * 8;
    const int rows = q.a->rows;
    double *pa = packed, *pb = packed + static_cast<std::size_t>(std::min(kChunk, rows)) * kPanelRows;
    for (int k0 = 0; k0 < rows; k0 += kChunk) {
      const int kc = std::min(kChunk, rows - k0);
      pack_chunk(q, k0, kc, tile_rows, tile_cols, pa, pb);
      for (int i = 0; i < tile_rows; i += 4)
        for (int j = 0; j < tile_cols; j += kWidth) {
          const int width = std::min(kWidth, tile_cols - j);
          // (A tile narrower than kWidth is the eight-lane kernel's lone last strip.)
          const bool lone = width < kWidth;
          V acc[4][2] = {};
          double cells[4][16] = {};
          if (k0 > 0 || q.subtract) {
            if (lone) tile_cells_in<8>(q, c, i, j, cells);
            else tile_cells_in<kWidth>(q, c, i, j, cells);
            for (int ii = 0; ii < 4; ++ii) std::memcpy(acc[ii], cells[ii], sizeof acc[ii]);
          }
          const double *ak = pa + static_cast<std::size_t>(i / 4) * kc * 4;
          // The two vectors' columns of B, 8 doubles a row in their strips. An eight-lane
          // tile at the panel's last, lone strip repeats it, and leaves that half unused.
          const double *b0 = pb + static_cast<std::size_t>(j / 8) * kc * 8;
          const double *b1 = kWidth == 8 ? b0 + 4 : lone ? b0 : b0 + static_cast<std::size_t>(kc) * 8;
          if (q.subtract) accumulate<true>(acc, ak, b0, b1, kc);
          else accumulate<false>(acc, ak, b0, b1, kc);
          for (int ii = 0; ii < 4; ++ii) std::memcpy(cells[ii], acc[ii], sizeof acc[ii]);
          if (lone) tile_cells_out<8>(q, c, i, j, cells);
          else tile_cells_out<kWidth>(q, c, i, j, cells);
        }
    }
  }

  template <bool Subtract>
  static VARSIFT_INLINE void accumulate(V (&acc)[4][2], const double *ak, const double *b0, const double *b1, int kc) {
    for (int k = 0; k < kc; ++k, ak += 4, b0 += 8, b1 += 8) {
      V v0, v1;
      std::memcpy(&v0, b0, sizeof v0);
      std::memcpy(&v1, b1, sizeof v1);
      #pragma GCC unroll 4
      for (int ii = 0; ii < 4; ++ii) {
        if (Subtract) {
          acc[ii][0] -= ak[ii] * v0;
          acc[ii][1] -= ak[ii] * v1;
        } else {
          acc[ii][0] += ak[ii] * v0;
          acc[ii][1] += ak[ii] * v1;
        }
      }
    }
  }
};

}  // namespace

void multiply(ConstTab a, ConstTab b, tab c) { run(Multiply{}, a, b, c); }
void multiply_part(ConstTab a, ConstTab b, tab c, int first_row, int rows, int first_col, int cols) {
  if (rows > 0 && cols > 0) run(MultiplyPart{}, a, b, c, first_row, rows, first_col, cols);
}
void cross_product(ConstTab a, tab b) { run(CrossProduct{}, a, b); }
void outer_product(ConstTab a, tab b) { run(OuterProduct{}, a, b); }

namespace {

// c (rows a.cols, row length ldc) = A'B, or c -= A'B, both tables read through
// `prepared` when it is given; with `upper` only the cells on and above the diagonal
// (and some of the tiles that hold it) are written.
void panel_products(const RowTable &a, const RowTable &b, const int *order, bool upper, bool subtract, double *c,
                    std::size_t ldc, const RowPreparation *prepared, WorkerPool *pool, InterruptPoll *poll) {
  // Half-sized panels when whole ones would leave threads idle (a small C over many
  // rows), unless they already give every thread the same count: a half-sized panel
  // reads its rows of both tables for a quarter of the cells. The shape of a panel
  // changes which thread sums a cell, never how.
  const int threads = pool != nullptr ? pool->started() : 1;
  const auto panel_count = [&](int side) {
    const long down = (a.cols + side - 1) / side, across = (b.cols + side - 1) / side;
    return upper ? down * (down + 1) / 2 : down * across;
  };
  const long whole = panel_count(kPanelRows);
  const int side = threads > 1 && whole < 3L * threads && whole % threads != 0 ? kPanelRows / 2 : kPanelRows;
  Vector<Panel> panels;
  for (int i0 = 0; i0 < a.cols; i0 += side)
    for (int j0 = upper ? i0 / side * side : 0; j0 < b.cols; j0 += side)
      panels.push_back(
          {&a, &b, order, i0, std::min(side, a.cols - i0), j0, std::min(side, b.cols - j0), ldc, subtract, prepared});
  // A product over few rows (a block's update of a factorisation) packs only as many.
  const std::size_t packed = static_cast<std::size_t>(std::min(kChunk, std::max(a.rows, 1))) * (kPanelRows + kPanelCols);
  const int slots = pool != nullptr ? pool->threads() : 1;
  // Packing overwrites every cell it reads, so the buffers need no clearing.
  const std::unique_ptr<double[]> buffers(new double[packed * slots]);
  const bool wide = wide512_lanes();
  const auto work = [&](long item, int slot) {
    const Panel *panel = &panels[static_cast<std::size_t>(item)];
    double *buffer = buffers.get() + packed * slot;
    if (wide) run_512(PanelKernel<Lanes8>{}, panel, c, buffer);
    else run(PanelKernel<Lanes>{}, panel, c, buffer);
  };
  if (pool != nullptr && panels.size() > 1) {
    pool->run(static_cast<long>(panels.size()), work, *poll);
    return;
  }
  // On the calling thread alone (a poll is only ever given there), asking about
  // interrupts between the panels.
  for (std::size_t item = 0; item < panels.size(); ++item) {
    work(static_cast<long>(item), 0);
    if (poll != nullptr) poll->tick();
  }
}

// The lower triangle of a square c (side x side) from its upper one.
void mirror_upper(double *c, int side) {
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < i; ++j) c[static_cast<std::size_t>(i) * side + j] = c[static_cast<std::size_t>(j) * side + i];
}

}  // namespace

void cross_rows_into(const RowTable &a, const RowTable &b, const int *order, bool upper, bool subtract, double *c,
                     std::size_t ldc, WorkerPool *pool, InterruptPoll *poll) {
  panel_products(a, b, order, upper, subtract, c, ldc, nullptr, pool, poll);
}

void cross_rows(const RowTable &a, const RowTable &b, const int *order, bool upper, double *c, WorkerPool *pool,
                InterruptPoll *poll) {
  panel_products(a, b, order, upper, false, c, static_cast<std::size_t>(b.cols), nullptr, pool, poll);
  if (upper) mirror_upper(c, a.cols);
}

void prepared_gram(const RowTable &t, const RowPreparation &prepared, double *c, WorkerPool *pool,
                   InterruptPoll *poll) {
  panel_products(t, t, nullptr, true, false, c, static_cast<std::size_t>(t.cols), &prepared, pool, poll);
  mirror_upper(c, t.cols);
}

}  // namespace varsift
