// Runs one forward selection on generated data outside R, for profilers (perf,
// callgrind) and for comparing builds: every output is printed in hexadecimal
// floating point, so two builds can be checked to give the same doubles with diff.
//   selection_case n m p nperm K [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "filter.h"
#include "varsift.h"

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s n m p nperm K [repeats]\n", argv[0]);
    return 2;
  }
  int n = std::atoi(argv[1]), m = std::atoi(argv[2]), p = std::atoi(argv[3]);
  int nperm = std::atoi(argv[4]), K = std::atoi(argv[5]);
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 1;

  // Explanatory columns of standard normal values; the response depends on five of
  // them with falling weights, plus noise, so that several steps find something.
  std::mt19937_64 generator(42);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> X(static_cast<std::size_t>(n) * m), Y(static_cast<std::size_t>(n) * p);
  for (double &x : X) x = normal(generator);
  const int truth[] = {3, 11, 17, 24, 31};
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < p; ++c) {
      double y = normal(generator);
      for (int t = 0; t < 5; ++t)
        if (truth[t] < m) y += (1.0 - 0.15 * t) * ((c + t) % 3 == 0 ? 1.0 : 0.5) * X[r * m + truth[t]];
      Y[static_cast<std::size_t>(r) * p + c] = y;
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
  const int steps = K < m ? K : m;
  for (int s = 0; s < steps; ++s)
    std::printf("%d %a %a %a %a\n", order[s], R2cum[s], adjR2cum[s], Fvalue[s], pvalue[s]);
  return 0;
}
