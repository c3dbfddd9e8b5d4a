// Small helpers for building tables from literal rows and reading them back whole.
#ifndef VARSIFT_FIXTURES_H
#define VARSIFT_FIXTURES_H

#include <cstddef>
#include <string>
#include <vector>

#include "seams.h"
#include "tables.h"
#include "threads.h"

namespace fixture {

using Rows = std::vector<std::vector<double>>;

// A table of rows.size() rows and cols columns holding the given cells (cols is
// taken from the first row unless given, so tables without columns can be made).
varsift::Table make(const Rows &rows, int cols = -1);
// Random cells, uniform on [-1, 1), from a seeded generator.
Rows random_rows(int rows, int cols, unsigned seed);
// The data cells [1..r][1..c], as rows.
Rows cells(varsift::ConstTab t);
// Every cell, header row and column included: [0..r][0..c].
Rows every_cell(varsift::ConstTab t);
// Largest absolute difference between two tables of equal shape.
double max_difference(const Rows &a, const Rows &b);
// The exact bits of every cell, to prove that something did not change at all.
std::string fingerprint(varsift::ConstTab t);
std::string fingerprint(const double *cells, std::size_t count);

// A full model of q random columns and the reduced one of its first q - 1, fitted to a
// random response of p columns, as the driver hands them to the permutation test: both
// projections, the reduced fit and its residuals. With `standardise` the response is
// standardised first, as the driver's scan leaves it.
struct ReducedModel {
  varsift::Table x_full, proj_full, proj_red, fit_red, resid_red;
  int n, p, q;
};
ReducedModel reduced_model(int n, int p, int q, unsigned x_seed, unsigned y_seed, bool standardise);
// The same for given columns x (n x q) and response y (n x p).
ReducedModel reduced_model_of(const Rows &x, const Rows &y, bool standardise);

// A pool of `threads` threads and a poll, as each compiled entry of the package makes
// them for the package's numerics.
struct Workers {
  explicit Workers(int threads) : pool(threads) {}
  varsift::WorkerPool pool;
  varsift::InterruptPoll poll;
};

// Runs body("wide") through the AVX2 kernels (where the processor has them), then
// body("portable") through the baseline ones.
template <class Body>
void on_both_paths(Body body) {
  for (bool portable : {false, true}) {
    varsift::seams::portable_kernels = portable;
    body(portable ? "portable" : "wide");
  }
  varsift::seams::portable_kernels = false;
}

}  // namespace fixture

#endif
