// What this machine's cores can do, for the arithmetic minimum of a case: the fused
// multiply-adds a second (twelve independent chains of eight doubles, 512-bit where the
// processor has AVX-512, else four-double AVX2) on one thread and on T threads at once,
// each thread on its own registers.
//   roofs T [seconds]
// prints "fma1 G" and "fmaT G", G in billions of multiply-adds a second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <immintrin.h>

namespace {

using clock_type = std::chrono::steady_clock;

__attribute__((target("avx512f"))) double chains512(long steps) {
  __m512d a[12];
  const __m512d x = _mm512_set1_pd(1.0000001), y = _mm512_set1_pd(0.9999999);
  for (int k = 0; k < 12; ++k) a[k] = _mm512_set1_pd(k);
  for (long s = 0; s < steps; ++s) {
    // (Unrolled, so that the twelve chains stay in registers.)
    #pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm512_fmadd_pd(a[k], x, y);
  }
  double sum = 0;
  for (int k = 0; k < 12; ++k) sum += _mm512_reduce_add_pd(a[k]);
  return sum;
}

__attribute__((target("avx2,fma"))) double chains256(long steps) {
  __m256d a[12];
  const __m256d x = _mm256_set1_pd(1.0000001), y = _mm256_set1_pd(0.9999999);
  for (int k = 0; k < 12; ++k) a[k] = _mm256_set1_pd(k);
  for (long s = 0; s < steps; ++s) {
    #pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = _mm256_fmadd_pd(a[k], x, y);
  }
  double out[4], sum = 0;
  for (int k = 0; k < 12; ++k) {
    _mm256_storeu_pd(out, a[k]);
    sum += out[0] + out[1] + out[2] + out[3];
  }
  return sum;
}

bool wide() { return __builtin_cpu_supports("avx512f"); }

// Multiply-adds a second of `threads` threads running the chains at once.
double roof(int threads, long steps) {
  std::vector<std::thread> pool;
  std::vector<double> sink(static_cast<std::size_t>(threads));
  const auto start = clock_type::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { sink[static_cast<std::size_t>(t)] = wide() ? chains512(steps) : chains256(steps); });
  for (std::thread &t : pool) t.join();
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  double ignored = 0;
  for (double s : sink) ignored += s;
  if (ignored == 12345.678) std::printf(" ");
  return threads * static_cast<double>(steps) * 12 * (wide() ? 8 : 4) / seconds;
}

}  // namespace

int main(int argc, char **argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const long steps = 20000000L;
  double one = 0, all = 0;
  // The best of five rounds: the machine is shared.
  for (int r = 0; r < 5; ++r) {
    one = std::max(one, roof(1, steps));
    all = std::max(all, roof(threads, steps));
  }
  std::printf("fma1 %.1f\nfma%d %.1f\n", one / 1e9, threads, all / 1e9);
  return 0;
}
