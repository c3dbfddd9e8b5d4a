// Plain computations that the package's numerics are checked against: written for
// clarity rather than speed, by other methods than the code under test (Gram-Schmidt
// where it factors a cross-product, Jacobi rotations where it calls LAPACK, Kruskal's
// algorithm where it runs Prim's), and sharing no code with src/. Every matrix is
// column after column, as R stores it.
#ifndef VARSIFT_ORACLES_H
#define VARSIFT_ORACLES_H

#include <vector>

namespace oracle {

using Matrix = std::vector<double>;

// Uniform cells on [-1, 1) from a seeded generator.
Matrix random_matrix(int rows, int cols, unsigned seed);
// The n x m matrix row after row, as the library's tables hold it.
std::vector<double> rows_of(const Matrix &a, int n, int m);
// Each column less its mean.
Matrix centred(Matrix a, int n, int m);
// a (n x k) times b (k x m).
Matrix product(const Matrix &a, const Matrix &b, int n, int k, int m);
// The transpose of a (n x m).
Matrix transposed(const Matrix &a, int n, int m);
// a' a for a (n x m).
Matrix cross(const Matrix &a, int n, int m);
// a a' for a (n x m).
Matrix outer(const Matrix &a, int n, int m);
// The rows of y (n x p) in `order`: row r is row order[r] of y.
Matrix permuted_rows(const Matrix &y, int n, int p, const std::vector<int> &order);

// An orthonormal basis of the columns of x (n x m) by modified Gram-Schmidt, each column
// orthogonalised twice. A column whose remainder has a sum of squares at or below
// `floor`, or at or below 1e-20 of its own (an exact combination of the columns before
// it leaves some 1e-32 of it), adds no direction. Returns the basis, n x `rank`.
Matrix gram_schmidt(const Matrix &x, int n, int m, double floor, int &rank);
// The projection of y (n x p) on the orthonormal basis q (n x k): q q'y.
Matrix project(const Matrix &q, int n, int k, const Matrix &y, int p);
// The sum of squares of every cell.
double squares(const Matrix &a);
// The squared correlation of the cells of a and b, taken as one long vector each.
double cell_R2(const Matrix &a, const Matrix &b);

// Every eigenpair of the symmetric n x n matrix by cyclic Jacobi rotations, until the
// off-diagonal cells are below 1e-15 of the whole in size: values ascending, vectors
// column after column in their order.
struct Eigen {
  std::vector<double> values;
  Matrix vectors;
};
Eigen jacobi(Matrix a, int n);
// The largest |(a v - value v)_i| over the cells of the eigenpair (v a column of n).
double eigen_residual(const Matrix &a, int n, const double *v, double value);

// Gower's centring of the symmetric n x n matrix: a_ij less the means of row i and of
// column j, plus the mean of all cells.
Matrix gower(const Matrix &a, int n);
// The n x n matrix of the dissimilarities in R's dist order (the lower triangle column
// after column), with zeros on the diagonal.
Matrix square_of_dist(const std::vector<double> &d, int n);
// R's dist order of the Euclidean distances between the rows of x (n x dims).
std::vector<double> euclidean_dist(const Matrix &x, int n, int dims);

// The longest edge of a minimum spanning tree of the n x n distance table, by Kruskal's
// algorithm: the edges in increasing length, each joining two components taken.
double longest_spanning_edge(const Matrix &d, int n);

}  // namespace oracle

#endif
