// The model with all of X, for the R package: its fit (the R squared and rank that the
// global stop rule of the selection compares against) and its permutation test. Not
// part of the library: the package links it into a shared object of its own.
#ifndef VARSIFT_GLOBAL_H
#define VARSIFT_GLOBAL_H

#include <cstddef>
#include "containers.h"

#include "orders.h"
#include "products.h"
#include "threads.h"

namespace varsift {


class GlobalModel {
 public:
  // The column space of x (n x m): through a pivoted Cholesky decomposition of X'X
  // when m < n - 1, else through the eigenvectors of XX'. A pivot or eigenvalue at or
  // below the tolerance counts as no direction.
  GlobalModel(const RowTable &x, WorkerPool &pool, InterruptPoll &poll);

  int rank() const { return rank_; }
  int rows() const { return rows_; }

  // The table R squared of y (n x p) and its least-squares fit on all of x, as the
  // library defines it (the squared mean product of both tables, each standardised as
  // a whole), with the rows of y taken in `order` (null: as they are). `work` holds at
  // least work_doubles(p); a null pool computes on the calling thread alone.
  double R2(const RowTable &y, const int *order, double *work, WorkerPool *pool, InterruptPoll *poll) const;
  std::size_t work_doubles(int p) const {
    return (static_cast<std::size_t>(rank_ > 0 ? rank_ : 1) + static_cast<std::size_t>(x_.cols)) * p;
  }

  // An orthonormal basis of the column space, n x rank row after row (X_S R^-1 on the
  // Cholesky route), and the coordinates of the column of ones in it.
  UnsetVector<double> orthonormal_rows(WorkerPool &pool, InterruptPoll &poll) const;
  const Vector<double> &ones() const { return ones_; }

 private:
  int rows_ = 0, rank_ = 0;
  bool triangular_ = true;      // coordinates through R^-T (Cholesky route), else direct
  RowTable x_{nullptr, 0, 0};   // the Cholesky route's columns, with
  Vector<int> pivot_;      // the chosen ones, 0-based, in pivot order
  Vector<double> basis_;   // the eigenvector route's orthonormal basis, n x rank
  Vector<double> factor_;  // rank x rank upper triangle R with X_S'X_S = R'R, column after column
  Vector<double> ones_;    // coordinates of the column of ones: 1'fit 1 = ones' z 1
};

// An n x rank table L with LL' = YY' up to rounding, column after column as R stores
// it, in rank <= min(n, p) columns: the pivoted Cholesky factor of YY' (n x n), the
// pivots' rows side by side, its cells the same doubles on any thread count. It is Y
// times an orthonormal basis of the space its rows span. Every statistic of a selection with centred X and Y depends on Y through
// YY' only. `columns` is Y column after column, as R stores it, read through
// `prepared` when it is given (its columns are the preparation's rows).
Vector<double> row_space_coordinates(const double *columns, int n, int p, int &rank, WorkerPool &pool,
                                     InterruptPoll &poll, const RowPreparation *prepared = nullptr);

struct GlobalTest {
  double R2 = 0, F = 0, pvalue = 1;
  int rank = 0, df2 = 0;
  long exceedances = 0;
};

// The permutation test of the model with all of x: F = (R2 / rank) / ((1 - R2) / (n -
// rank - 1)) of the observed rows against that of `nperm` shuffles of the rows of y,
// each continuing the last, with uniform indices drawn from R's generator on the
// calling thread; equality counts, NaN never does. The caller holds a host::RandomScope.
//
// With `covariates` (the model of covariates that x and y were made orthogonal to), R2
// is the share of the variance the covariates leave in each shuffled y, and the
// residual degrees of freedom count their rank: the partial F of the models with the
// covariates, with shuffled residuals as Freedman and Lane shuffle them.
//
// A fit that leaves at most `exact_fit` of the variance (1 - R2 at or below it) is not
// tested: it draws nothing, and the caller reports it. `orders` gives the row orders
// (nperm of them) when they are not these free shuffles.
GlobalTest global_test(const GlobalModel &model, const RowTable &y, int nperm, WorkerPool &pool,
                       InterruptPoll &poll, const GlobalModel *covariates = nullptr, double exact_fit = 0,
                       RowOrders *orders = nullptr);

}  // namespace varsift

#endif
