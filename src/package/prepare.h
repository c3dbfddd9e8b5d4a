// The preparation of X and Y for a selection, for the R package: the power-of-two
// rescaling of each column of X and of Y as a whole, the constant columns of X left
// out, the centring and scaling asked for; both come out column after column, as R
// holds them. Not part of the library.
#ifndef VARSIFT_PREPARE_H
#define VARSIFT_PREPARE_H

#include "containers.h"

#include "threads.h"

namespace varsift {

struct Preparation {
  bool centerY, scaleY, centerX, scaleX;
};

// What the preparation found about the columns of X; every column is column after
// column, as R stores it.
struct ExplanatoryColumns {
  Vector<char> constant;  // per column of X: no variation at rounding level
  Vector<int> kept;       // the others, 1-based
};

// The power of two at or below the largest magnitude of the cells (1 when all are 0).
double binary_magnitude(const double *cells, std::size_t count);

// Which columns of x (n x m) are constant once divided by their binary magnitude: a
// standard deviation at most 64 eps times the largest magnitude.
ExplanatoryColumns explanatory_columns(const double *x, int n, int m, WorkerPool &pool, InterruptPoll &poll);

// The kept columns of x, rescaled (when scaled), centred and scaled as asked, into out
// (n x kept, column after column). With scaleX false, unusable[c] says whether kept
// column c has a sum of squares at most 1e-11 or too large to compute: the
// decomposition can never use it.
void prepare_explanatory(const double *x, int n, const ExplanatoryColumns &columns, const Preparation &how,
                         double *out, Vector<char> &unusable, WorkerPool &pool, InterruptPoll &poll);

// y (n x p) rescaled, centred and scaled (constant columns are not scaled) as asked,
// into out (n x p, column after column). Returns whether the whole table is constant.
bool prepare_response(const double *y, int n, int p, const Preparation &how, double *out, WorkerPool &pool,
                      InterruptPoll &poll);

// How the cells of a response are read to prepare it without writing it out (a
// RowPreparation of its columns): cell * scale - shift[c], divided by divisor[c].
struct PreparedResponse {
  double scale = 1;
  Vector<double> shift, divisor;
};

// The preparation prepare_response() gives y, as a way of reading its cells: each prepared
// cell is the same double as prepare_response() writes. False, and `out` incomplete, when
// the table may be constant (prepare_response() settles that) or its rescaling is not a
// multiplication.
bool response_preparation(const double *y, int n, int p, const Preparation &how, PreparedResponse &out,
                          WorkerPool &pool, InterruptPoll &poll);

// The columns `chosen` (count of them, 0-based; null: the first count) of x (n rows,
// column after column, as R holds a table) written row after row into rows (n x count):
// the layout of the routines that read a table by its rows. The cells are copied, not
// computed: the doubles are those of x. Given a pool, blocks of rows are shared among
// its threads, each writing the rows it copies: fresh memory costs more to touch first
// than to copy into.
void copy_rows(const double *x, int n, const int *chosen, int count, double *rows, WorkerPool *pool = nullptr,
               InterruptPoll *poll = nullptr);

// The number of cells that are NA, NaN or infinite, and the first of them (0-based,
// column after column), or -1.
struct NonFinite {
  double count = 0;
  double first = -1;
};
NonFinite non_finite_cells(const double *cells, std::size_t count);

}  // namespace varsift

#endif
