#include "fixtures.h"

#include <cmath>
#include <cstring>
#include <random>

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
  for (int i = 0; i <= r; ++i) bits.append(reinterpret_cast<const char *>(t[i]), sizeof(double) * (c + 1));
  return bits;
}

}  // namespace fixture
