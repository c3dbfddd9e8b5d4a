// Runs one forward selection outside R, for profilers (perf, callgrind), for comparing
// builds and for the benchmarks' counts of what the filters left to the reference: every
// output is printed in hexadecimal floating point, so two builds can be checked to give
// the same doubles with diff; the counts and the reference's seconds go to stderr.
//   selection_case n m p nperm K [repeats] [--data X.bin Y.bin]
// The data are generated, or read from files of doubles (the tables row after row, as
// the library takes them).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "filter.h"
#include "varsift.h"

namespace {

bool read_doubles(const char *path, std::vector<double> &out) {
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  const std::size_t read = std::fread(out.data(), sizeof(double), out.size(), file);
  std::fclose(file);
  return read == out.size();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const char *> positional, data;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data") == 0 && i + 2 < argc) {
      data = {argv[i + 1], argv[i + 2]};
      i += 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 5) {
    std::fprintf(stderr, "usage: %s n m p nperm K [repeats] [--data X.bin Y.bin]\n", argv[0]);
    return 2;
  }
  int n = std::atoi(positional[0]), m = std::atoi(positional[1]), p = std::atoi(positional[2]);
  int nperm = std::atoi(positional[3]), K = std::atoi(positional[4]);
  const int repeats = positional.size() > 5 ? std::atoi(positional[5]) : 1;

  // Explanatory columns of standard normal values; the response depends on five of
  // them with falling weights, plus noise, so that several steps find something.
  std::mt19937_64 generator(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> X(static_cast<std::size_t>(n) * m), Y(static_cast<std::size_t>(n) * p);
  if (!data.empty()) {
    if (!read_doubles(data[0], X) || !read_doubles(data[1], Y)) {
      std::fprintf(stderr, "%s: cannot read %d x %d and %d x %d doubles from %s and %s\n", argv[0], n, m, n, p,
                   data[0], data[1]);
      return 2;
    }
  } else {
    for (double &x : X) x = normal(generator);
    const int truth[] = {3, 11, 17, 24, 31};
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < p; ++c) {
        double y = normal(generator);
        for (int t = 0; t < 5; ++t)
          if (truth[t] < m) y += (1.0 - 0.15 * t) * ((c + t) % 3 == 0 ? 1.0 : 0.5) * X[r * m + truth[t]];
        Y[static_cast<std::size_t>(r) * p + c] = y;
      }
  }

  std::vector<double> pvalue(m), Fvalue(m), R2cum(m), adjR2cum(m);
  std::vector<int> order(m);
  double R2thresh = 2, adjR2thresh = 2, R2more = 0, alpha = 1;
  int dfextra = 0;
  double best = 1e300;
  for (int rep = 0; rep < repeats; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    forwardsel(X.data(), Y.data(), &n, &m, &p, pvalue.data(), order.data(), Fvalue.data(), &nperm,
               R2cum.data(), adjR2cum.data(), &K, &R2thresh, &adjR2thresh, &R2more, &dfextra, &alpha);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  std::fprintf(stderr, "n=%d m=%d p=%d nperm=%d K=%d: best of %d runs %.3f s\n", n, m, p, nperm, K,
               repeats, best);
  const varsift::FilterCounts &counts = varsift::filter_counts();
  std::fprintf(stderr, "rescored by the reference: %ld of %ld candidates, %ld of %ld permutations, %ld steps unfiltered\n",
               counts.rescored_candidates, counts.candidates, counts.rescored_permutations, counts.permutations,
               counts.reference_steps);
  std::fprintf(stderr, "reference seconds of the last run: %.3f\n", counts.reference_seconds);
  std::fprintf(stderr, "counts %ld %ld %ld %ld %ld %.4f %.4f\n", counts.rescored_candidates, counts.candidates,
               counts.rescored_permutations, counts.permutations, counts.reference_steps, counts.reference_seconds, best);
  const int steps = K < m ? K : m;
  for (int s = 0; s < steps; ++s)
    std::printf("%d %a %a %a %a\n", order[s], R2cum[s], adjR2cum[s], Fvalue[s], pvalue[s]);
  return 0;
}
