// The multiply-add roof of this machine, for the arithmetic minimum of a case: twelve
// independent chains of 512-bit fused multiply-adds (256-bit where the processor has
// no AVX-512) on each of T threads at once, in G multiply-adds a second over all of
// them (the best of five rounds).
//   roof T...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <immintrin.h>

namespace {

constexpr long kSteps = 200000000L;

__attribute__((target("avx512f"))) double chains512(long steps) {
  __m512d acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_pd(1.0 + i * 1e-3);
  const __m512d a = _mm512_set1_pd(0.999999), b = _mm512_set1_pd(1e-7);
  for (long s = 0; s < steps; ++s)
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_pd(acc[i], a, b);
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += _mm512_reduce_add_pd(acc[i]);
  return sum;
}

__attribute__((target("avx2,fma"))) double chains256(long steps) {
  __m256d acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_pd(1.0 + i * 1e-3);
  const __m256d a = _mm256_set1_pd(0.999999), b = _mm256_set1_pd(1e-7);
  for (long s = 0; s < steps; ++s)
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_pd(acc[i], a, b);
  double out[4], sum = 0;
  for (int i = 0; i < 12; ++i) {
    _mm256_storeu_pd(out, acc[i]);
    sum += out[0] + out[1] + out[2] + out[3];
  }
  return sum;
}

}  // namespace

int main(int argc, char **argv) {
  const bool wide = __builtin_cpu_supports("avx512f");
  const int lanes = wide ? 8 : 4;
  const long steps = kSteps / lanes;
  for (int a = 1; a < argc; ++a) {
    const int threads = std::atoi(argv[a]);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
      std::vector<std::thread> pool;
      std::vector<double> sink(static_cast<std::size_t>(threads));
      const auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { sink[static_cast<std::size_t>(t)] = wide ? chains512(steps) : chains256(steps); });
      for (auto &t : pool) t.join();
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::max(best, 12.0 * steps * lanes * threads / seconds / 1e9);
      if (sink[0] == 12345.678) std::printf("!");
    }
    std::printf("roof %d %.1f\n", threads, best);
  }
  return 0;
}
