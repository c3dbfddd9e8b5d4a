// The permutation loops on one core beside what the core can do.
//   loop N P Q... [--rounds R]
// The reference loop (testFreducedmodel, which every output comes from) beside its
// roof: independent vector multiplies and adds (no FMA, as the reference uses none), six
// chains of each, four doubles a vector; and beside the divider: independent vector
// divisions, which that loop cannot avoid (each standardisation divides every cell, and
// so does each squared deviation of a variance: eight divisions per cell and
// permutation with a reduced model, four without). Its floating-point operations are
// counted as the code performs them.
// The filter's loop (the fast algebra that decides most permuted F without the
// reference) beside the FMA roof: twelve independent chains of fused multiply-adds. Its
// operations are the product of the scattered bases with the residual table, two flops
// a multiply-add, n p z per permutation for bases of z columns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fast.h"
#include "filter.h"
#include "lanes.h"
#include "tables.h"
#include "varsift.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

int rounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Six independent chains of multiplies and six of adds; returns GFLOP/s.
struct Roof {
  VARSIFT_INLINE double operator()(long steps) const {
    varsift::Lanes m[6], a[6];
    for (int i = 0; i < 6; ++i) {
      m[i] = varsift::Lanes{1.0 + i * 1e-3, 1.0, 1.0, 1.0};
      a[i] = varsift::Lanes{0.5 + i, 0.5, 0.5, 0.5};
    }
    const varsift::Lanes factor = {0.9999999, 0.9999999, 0.9999999, 0.9999999}, step = {1e-9, 1e-9, 1e-9, 1e-9};
    const auto start = clock_type::now();
    for (long k = 0; k < steps; ++k) {
      #pragma GCC unroll 6
      for (int i = 0; i < 6; ++i) {
        m[i] *= factor;
        a[i] += step;
      }
    }
    const double elapsed = seconds_since(start);
    double sink = 0;
    for (int i = 0; i < 6; ++i) sink += m[i][0] + a[i][0];
    if (sink == 42.0) std::printf(" ");
    return steps * 6.0 * 2 * 4 / elapsed * 1e-9;
  }
};

// Eight independent chains of divisions; returns nanoseconds per lane divided.
struct Divider {
  VARSIFT_INLINE double operator()(long steps) const {
    varsift::Lanes q[8];
    for (int i = 0; i < 8; ++i) q[i] = varsift::Lanes{1.0 + i * 1e-3, 1.5, 1.25, 1.125};
    const varsift::Lanes d = {1.0000001, 1.0000001, 1.0000001, 1.0000001};
    const auto start = clock_type::now();
    for (long k = 0; k < steps; ++k) {
      #pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) q[i] /= d;
    }
    const double elapsed = seconds_since(start);
    double sink = 0;
    for (int i = 0; i < 8; ++i) sink += q[i][0];
    if (sink == 42.0) std::printf(" ");
    return elapsed / (steps * 8.0 * 4) * 1e9;
  }
};

#if defined(__x86_64__)
#include <immintrin.h>
// Twelve independent chains of fused multiply-adds; returns GFLOP/s (0 without FMA).
__attribute__((target("avx2,fma"))) double fma_roof(long steps) {
  if (!varsift::fast_fma()) return 0;
  __m256d s[12];
  for (int i = 0; i < 12; ++i) s[i] = _mm256_set1_pd(0.5 + i);
  const __m256d factor = _mm256_set1_pd(0.9999999), step = _mm256_set1_pd(1e-9);
  const auto start = clock_type::now();
  for (long k = 0; k < steps; ++k) {
    #pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) s[i] = _mm256_fmadd_pd(s[i], factor, step);
  }
  const double elapsed = seconds_since(start);
  double sink[4], total = 0;
  for (int i = 0; i < 12; ++i) {
    _mm256_storeu_pd(sink, s[i]);
    total += sink[0];
  }
  if (total == 42.0) std::printf(" ");
  return steps * 12.0 * 4 * 2 / elapsed * 1e-9;
}
#else
double fma_roof(long) { return 0; }
#endif

std::mt19937_64 generator(11);

varsift::Table random_table(int rows, int cols) {
  std::normal_distribution<double> normal;
  varsift::Table t(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) t[i][j] = normal(generator);
  return t;
}

double fma_roof_of() {
  std::vector<double> roofs;
  for (int r = 0; r < rounds; ++r) roofs.push_back(fma_roof(100000000L));
  return median(roofs);
}

// The filter's permuted F for blocks of random permutations, on one thread: bases of Q
// columns, no covariates, an observed F the permuted ones never reach.
void filter_loop(int N, int P, const std::vector<int> &positional, double roof) {
  if (roof > 0) std::printf("FMA roof on this core: %.1f GFLOP/s (independent fused multiply-adds, four lanes)\n", roof);
  else std::printf("this processor has no FMA kernels: the filter runs its portable loop\n");
  std::printf("filter's permutation loop, N = %d rows, P = %d response columns, one thread, medians of %d rounds:\n", N,
              P, rounds);
  for (std::size_t s = 2; s < positional.size(); ++s) {
    const int Q = positional[s];
    const varsift::Table x = random_table(N, Q), resid = random_table(N, P), fit_red(N, P);
    varsift::GrowingBasis basis(N, Q);
    std::vector<double> column(static_cast<std::size_t>(N));
    for (int j = 1; j <= Q; ++j) {
      for (int i = 1; i <= N; ++i) column[static_cast<std::size_t>(i - 1)] = x[i][j];
      basis.add(column.data());
    }
    varsift::WorkerPool pool(1);
    varsift::InterruptPoll poll;
    const varsift::PermutationFilter filter(basis, Q - 1, nullptr, 0, fit_red, resid, 1e300, 1, N - Q - 1, pool, poll);
    const int block = filter.block(1L << 30, 1);
    const int blocks = std::max(4, static_cast<int>(4e8 / (2.0 * N * P * Q * block)));
    std::vector<int> orders(static_cast<std::size_t>(N) * block);
    std::vector<double> scratch(filter.scratch_doubles(block));
    std::vector<varsift::Bounded> F(static_cast<std::size_t>(block));
    for (int t = 0; t < block; ++t) {
      int *order = orders.data() + static_cast<std::size_t>(t) * N;
      for (int i = 0; i < N; ++i) order[i] = i;
      std::shuffle(order, order + N, generator);
    }
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      const auto start = clock_type::now();
      for (int b = 0; b < blocks; ++b) filter.permuted_F(orders.data(), block, scratch.data(), F.data());
      times.push_back(seconds_since(start));
    }
    const double perms = static_cast<double>(blocks) * block, t = median(times);
    const double gflops = 2.0 * N * P * Q * perms / t * 1e-9;
    std::printf("  Q = %2d: %.2f ns per cell and permutation, %.1f GFLOP/s", Q, t / (perms * N * P) * 1e9, gflops);
    if (roof > 0) std::printf(" = %.0f%% of the FMA roof", 100 * gflops / roof);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else positional.push_back(std::atoi(argv[i]));
  }
  if (positional.size() < 3) {
    std::fprintf(stderr, "usage: loop N P Q... [--rounds R]\n");
    return 2;
  }
  const int N = positional[0], P = positional[1];
  std::vector<double> roofs, divides;
  for (int r = 0; r < rounds; ++r) {
    roofs.push_back(varsift::run(Roof{}, 100000000L));
    divides.push_back(varsift::run(Divider{}, 20000000L));
  }
  const double roof = median(roofs), divide_ns = median(divides);
  std::printf("roof on this core: %.1f GFLOP/s (independent multiplies and adds, four lanes, no FMA)\n", roof);
  std::printf("divider on this core: %.3f ns per lane divided (%.0f M lane divisions/s)\n", divide_ns,
              1e3 / divide_ns);
  std::printf("permutation loop, N = %d rows, P = %d response columns, one thread, medians of %d rounds:\n", N, P,
              rounds);
  for (std::size_t s = 2; s < positional.size(); ++s) {
    const int Q = positional[s];
    varsift::Table x = random_table(N, Q), proj_full(Q, N), proj_red(Q > 1 ? Q - 1 : 1, N), fit_red(N, P),
                   resid = random_table(N, P);
    projX(x, proj_full);
    if (Q > 1) {
      varsift::Table x_red(N, Q - 1);
      for (int i = 1; i <= N; ++i)
        for (int j = 1; j < Q; ++j) x_red[i][j] = x[i][j];
      projX(x_red, proj_red);
    }
    const int nperm = std::max(40, static_cast<int>(4e7 / (static_cast<double>(N) * P * (Q + 4))));
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      const auto start = clock_type::now();
      testFreducedmodel(fit_red, proj_red, proj_full, resid, x, 1.0, 1, N, Q, nperm);
      times.push_back(seconds_since(start));
    }
    const double cell_perms = static_cast<double>(N) * P * nperm, t = median(times);
    // Per cell and permutation: building the response (1), both models' projections and
    // fits (2 flops a multiply-add), the sums of the three tables, their variances (a
    // subtraction, a multiplication, a division and an addition each), and the two
    // standardised cross-products; without a reduced model, one table fewer.
    const int terms = Q + (Q >= 2 ? Q - 1 : 0);
    const double flops = Q >= 2 ? 1 + 2.0 * terms + 2.0 * terms + 3 + 12 + 9 + 4 + 4 : 1 + 2.0 * Q + 2.0 * Q + 2 + 8 + 6;
    const int divisions = Q >= 2 ? 8 : 4;
    const double gflops = flops * cell_perms / t * 1e-9, floor_ns = divisions * divide_ns;
    std::printf("  Q = %2d: %.2f ns per cell and permutation, %.1f GFLOP/s = %.0f%% of the roof; the divider alone "
                "needs %.2f ns (%d divisions), so the loop runs at %.0f%% of the divider's bound\n",
                Q, t / cell_perms * 1e9, gflops, 100 * gflops / roof, floor_ns, divisions,
                100 * floor_ns / (t / cell_perms * 1e9));
  }
  filter_loop(N, P, positional, fma_roof_of());
  return 0;
}
