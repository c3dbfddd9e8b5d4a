// The library's exact products (see products.cpp): every cell the double of the plain
// loop that sums its terms in ascending order from zero.
#ifndef VARSIFT_PRODUCTS_H
#define VARSIFT_PRODUCTS_H

#include <cstddef>

#include "tables.h"
#include "threads.h"

namespace varsift {

// C = A B over A's rows, A's columns and B's columns.
void multiply(ConstTab a, ConstTab b, tab c);
// The cells of C = A B in rows first_row .. first_row + rows - 1 and columns first_col ..
// first_col + cols - 1 (1-based), each the same double as multiply() gives it.
void multiply_part(ConstTab a, ConstTab b, tab c, int first_row, int rows, int first_col, int cols);
// B = A'A and B = A A', each sum formed once and mirrored.
void cross_product(ConstTab a, tab b);
void outer_product(ConstTab a, tab b);

// A table held row after row (as the package's glue copies R's column-major tables
// for the routines that read rows): row r (0-based) is cells[r * cols .. r * cols +
// cols - 1].
struct RowTable {
  const double *cells;
  int rows, cols;
  const double *row(int r) const { return cells + static_cast<std::size_t>(r) * cols; }
};

// c (a.cols x b.cols, row after row) = A'B over the rows, where row r of B is taken
// from row order[r] of b (order null: row r). Each cell is summed by one thread in a
// fixed way, so c never depends on the number of threads. With `upper`, A is B and
// only the upper triangle is summed, then mirrored. A null pool computes on the
// calling thread alone.
void cross_rows(const RowTable &a, const RowTable &b, const int *order, bool upper, double *c,
                WorkerPool *pool, InterruptPoll *poll);

// cross_rows() into c with row length ldc, or c -= A'B with `subtract`; with `upper`
// only the cells on and above the diagonal (and some of the tiles that hold it) are
// written, and nothing is mirrored.
void cross_rows_into(const RowTable &a, const RowTable &b, const int *order, bool upper, bool subtract, double *c,
                     std::size_t ldc, WorkerPool *pool, InterruptPoll *poll);

// A table read through a preparation of its rows: cell (r, i) as
// (cell * scale - shift[r]) / divisor[r], each operation rounded as written (no
// division with a null divisor). The package reads a response this way, its columns
// rescaled and centred, without writing the prepared table out.
struct RowPreparation {
  double scale;
  const double *shift;
  const double *divisor;
};

// c (t.cols x t.cols, row after row) = T'T of the prepared table, mirrored: each cell the
// double that cross_rows() gives on the prepared cells.
void prepared_gram(const RowTable &t, const RowPreparation &prepared, double *c, WorkerPool *pool,
                   InterruptPoll *poll);

}  // namespace varsift

#endif
