/*
 * Moves data between plain 0-based rows and the library's 1-based tables, and builds fitted models
 * on top of that. Random rows pass through make into tables, and reduced_model_of then runs the
 * library's own projection and product routines on them. The readers go the other way, with or
 * without row and column 0.
 */
#include "fixtures.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <random>

#include "projection.h"

namespace fixture {

varsift::Table make(const Rows &rows, int cols) {
  const int r = static_cast<int>(rows.size());
  const int c = cols >= 0 ? cols : static_cast<int>(rows.at(0).size());
  varsift::Table t(r, c);
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= c; ++j) t[i][j] = rows[i - 1].at(j - 1);
  return t;
}

Rows random_rows(int rows, int cols, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Rows out(rows, std::vector<double>(cols));
  for (auto &row : out)
    for (double &cell : row) cell = uniform(generator);
  return out;
}

Rows cells(varsift::ConstTab t) {
  const int r = varsift::rows_of(t), c = varsift::cols_of(t);
  Rows out(r, std::vector<double>(c));
  for (int i = 1; i <= r; ++i)
    for (int j = 1; j <= c; ++j) out[i - 1][j - 1] = t[i][j];
  return out;
}

Rows every_cell(varsift::ConstTab t) {
  const int r = varsift::rows_of(t), c = varsift::cols_of(t);
  Rows out(r + 1, std::vector<double>(c + 1));
  for (int i = 0; i <= r; ++i)
    for (int j = 0; j <= c; ++j) out[i][j] = t[i][j];
  return out;
}

double max_difference(const Rows &a, const Rows &b) {
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a[i].size(); ++j) worst = std::fmax(worst, std::fabs(a[i][j] - b.at(i).at(j)));
  return worst;
}

std::string fingerprint(varsift::ConstTab t) {
  const int r = varsift::rows_of(t), c = varsift::cols_of(t);
  std::string bits;
  // Copies raw bytes row by row, starting at the header cell t[i][0], hence c + 1 doubles.
  // Comparing bits tells 0.0 from -0.0, which == would not.
  for (int i = 0; i <= r; ++i) bits.append(reinterpret_cast<const char *>(t[i]), sizeof(double) * (c + 1));
  return bits;
}

std::string fingerprint(const double *cells, std::size_t count) {
  return std::string(reinterpret_cast<const char *>(cells), sizeof(double) * count);
}

ReducedModel reduced_model(int n, int p, int q, unsigned x_seed, unsigned y_seed, bool standardise) {
  return reduced_model_of(random_rows(n, q, x_seed), random_rows(n, p, y_seed), standardise);
}

ReducedModel reduced_model_of(const Rows &x, const Rows &y, bool standardise) {
  const int n = static_cast<int>(x.size()), q = static_cast<int>(x.at(0).size()), p = static_cast<int>(y.at(0).size());
  // resid_red starts as the response and becomes residuals only at the end. The reduced projection
  // keeps at least one row, so q = 1 still gets a table.
  ReducedModel m{make(x, q), varsift::Table(q, n), varsift::Table(std::max(q - 1, 1), n), varsift::Table(n, p),
                 make(y, p), n, p, q};
  if (standardise) tabstandar(m.resid_red);
  projX(m.x_full, m.proj_full);
  if (q > 1) {
    varsift::Table x_red(n, q - 1), coef(q - 1, p);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c < q; ++c) x_red[r][c] = m.x_full[r][c];
    projX(x_red, m.proj_red);
    // The coefficients need resid_red while it still holds the response, so the fit is subtracted
    // only afterwards. With q = 1 this block is skipped and fit_red stays as constructed.
    prodmatABC(m.proj_red, m.resid_red, coef);
    prodmatABC(x_red, coef, m.fit_red);
  }
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= p; ++c) m.resid_red[r][c] -= m.fit_red[r][c];
  return m;
}

}  // namespace fixture
