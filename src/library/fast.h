// Fast algebra for the filters of the selection: cross-products of tables held row by
// row, with fused multiply-adds where the processor has them, and an orthonormal basis of
// the chosen columns grown one column at a time. None of it decides a result: its values
// only tell which candidates and permutations the reference arithmetic must settle, each
// with a bound on how far it can lie from the reference's double.
#ifndef VARSIFT_FAST_H
#define VARSIFT_FAST_H

#include <cstddef>
#include "containers.h"
#include "cpu.h"

namespace varsift {

// c[i * ldc + j] (+)= sum over rows r of a[r][i] b[r][j], for i < a_cols and j < b_cols,
// where a[r] and b[r] point to the rows of two tables of `rows` rows. With `add` the
// products are added to what c holds. Any summation order: this is fast arithmetic.
void fast_cross(const double *const *a, int a_cols, const double *const *b, int b_cols, int rows, double *c,
                std::size_t ldc, bool add);

// The same for tables already packed as the kernel reads them: the columns of a in tiles
// of kTileRows, each `rows` x kTileRows cells row after row (tile t holds the columns
// kTileRows t ..), those of b in panels of kPanelCols likewise, zero beyond the tables'
// columns. c = a'b over a_cols x b_cols cells.
constexpr int kTileRows = 6, kPanelCols = 8;
std::size_t packed_tiles_doubles(int rows, int cols);   // room for a packed a
std::size_t packed_panels_doubles(int rows, int cols);  // room for a packed b
// Packs the columns of the table whose rows are `rows_of` into panels of kPanelCols, or
// into tiles of kTileRows (its `cols` columns from column `first`).
void pack_panels(const double *const *rows_of, int cols, int rows, double *panels);
void pack_tiles(const double *const *rows_of, int cols, int rows, double *tiles, int first = 0);
void fast_cross_packed(const double *a_tiles, int a_cols, const double *b_panels, int b_cols, int rows, double *c,
                       std::size_t ldc);

// c = S'b over (z count) x b_cols cells, for the table S (rows x z count) whose column
// t z + k is column k of `bases` (rows x z, row after row) with its rows moved by
// permutation t: S[orders_t[s]][t z + k] = bases[s][k], where orders holds `count`
// orders of `rows` each (0-based), one after the other. b is packed in panels.
// `scratch` holds scattered_cross_doubles(z, count, rows). Each cell of c is the same
// double whatever `count` and the other permutations are.
std::size_t scattered_cross_doubles(int z, int count, int rows);

// Permutations to a work item of the scattered product, for bases of z columns: enough
// to fill whole tiles of the kernel when z is narrower than a tile, and more, up to
// about 48 columns of scattered bases, while every one of `threads` threads still gets
// three items of the nperm. One rule for every permutation test that uses the kernel.
int permutations_per_item(int z, long nperm, int threads);
void scattered_cross(const double *bases, int z, const int *orders, int count, const double *b_panels, int b_cols,
                     int rows, double *c, std::size_t ldc, double *scratch);

// c = A'Y_t over a_cols x (b_cols count) cells, for each of `count` row orders: row s of
// Y_t is row orders_t[s] of the table b (rows x b_cols, row r at b_rows[r]); orders holds
// the orders one after the other (0-based), and Y_t's columns are c's columns t b_cols
// .. (t + 1) b_cols - 1. a is packed in tiles. `scratch` holds
// permuted_cross_doubles(b_cols, count). Each cell of c is the same double whatever
// `count` and the other orders are. Where b is narrower than a, fewer cells are gathered
// than by scattering a's rows.
std::size_t permuted_cross_doubles(int b_cols, int count);
// Permutations to a work item of the permuted product, for a moved table of b_cols
// columns: more, up to about 128 columns, while every one of `threads` threads still
// gets three items of the nperm (the product reads a once an item).
int permuted_per_item(int b_cols, long nperm, int threads);
void permuted_cross(const double *a_tiles, int a_cols, const double *const *b_rows, int b_cols, const int *orders,
                    int count, int rows, double *c, std::size_t ldc, double *scratch);

// An orthonormal basis of the columns chosen so far, column after column (n doubles
// each), by classical Gram-Schmidt run twice, with the upper triangular factor R of the
// chosen columns (X_S = Q R) and what bounds its conditioning.
class GrowingBasis {
 public:
  GrowingBasis(int rows, int most);
  int rows() const { return rows_; }
  int size() const { return size_; }
  const double *column(int k) const { return q_.data() + static_cast<std::size_t>(k) * rows_; }
  // Adds column x (n doubles): its part orthogonal to the basis, normalised, becomes the
  // next column; returns false (adding nothing) when that part is not above rounding.
  bool add(const double *x);
  // R[k][l] for k <= l < size().
  double R(int k, int l) const { return r_[static_cast<std::size_t>(k) * most_ + l]; }
  // ||R^-1||_F^2 of the factor so far (0 for an empty basis): 1 / sigma_min(X_S)^2 is at
  // most this.
  double inverse_norm2() const { return inverse_norm2_; }
  // sum of ||x||^2 over the chosen columns: ||X_S||_F^2.
  double frobenius2() const { return frobenius2_; }

 private:
  int rows_, most_, size_ = 0;
  Vector<double> q_, r_, inverse_;  // inverse_: R^-1, upper triangular, like r_
  double inverse_norm2_ = 0, frobenius2_ = 0;
};

}  // namespace varsift

#endif
