/* The roofs of this core for bench/eigenmaps.R: independent fused multiply-adds (twelve
 * chains of eight doubles where the processor has AVX-512F, of four with AVX2 and FMA,
 * else plain ones), and the bytes a second one core reads from a table far larger than
 * its caches. Loaded by dyn.load() and called through .C(). */
#include <stddef.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

#if defined(__x86_64__)
#include <immintrin.h>
__attribute__((target("avx512f"))) static double fma512(long rounds) {
  __m512d a[12], x = _mm512_set1_pd(0.999999), y = _mm512_set1_pd(1e-7);
  for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_pd(i);
  for (long r = 0; r < rounds; ++r)
    for (int i = 0; i < 12; ++i) a[i] = _mm512_fmadd_pd(a[i], x, y);
  double sink = 0, cells[8];
  for (int i = 0; i < 12; ++i) {
    _mm512_storeu_pd(cells, a[i]);
    sink += cells[0];
  }
  return sink;
}
__attribute__((target("avx2,fma"))) static double fma256(long rounds) {
  __m256d a[12], x = _mm256_set1_pd(0.999999), y = _mm256_set1_pd(1e-7);
  for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_pd(i);
  for (long r = 0; r < rounds; ++r)
    for (int i = 0; i < 12; ++i) a[i] = _mm256_fmadd_pd(a[i], x, y);
  double sink = 0, cells[4];
  for (int i = 0; i < 12; ++i) {
    _mm256_storeu_pd(cells, a[i]);
    sink += cells[0];
  }
  return sink;
}
#endif

/* out[0]: multiply-adds a second; out[1]: bytes read a second; out[2]: lanes used. */
void varsift_roofs(double *out) {
  const long rounds = 20000000;
  double lanes = 1, sink = 0, start;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    lanes = 8;
    start = now();
    sink += fma512(rounds);
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    lanes = 4;
    start = now();
    sink += fma256(rounds);
  } else
#endif
  {
    double a[12];
    for (int i = 0; i < 12; ++i) a[i] = i;
    start = now();
    for (long r = 0; r < rounds; ++r)
      for (int i = 0; i < 12; ++i) a[i] = a[i] * 0.999999 + 1e-7;
    for (int i = 0; i < 12; ++i) sink += a[i];
  }
  out[0] = 12.0 * lanes * rounds / (now() - start);
  const size_t cells = (size_t)1 << 25; /* 256 MB */
  double *table = malloc(cells * sizeof(double));
  if (table == NULL) return;
  for (size_t i = 0; i < cells; ++i) table[i] = 1;
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) {
    double s[8] = {0};
    start = now();
    for (size_t i = 0; i < cells; i += 8)
      for (int l = 0; l < 8; ++l) s[l] += table[i + l];
    const double rate = cells * sizeof(double) / (now() - start);
    if (rate > best) best = rate;
    sink += s[0];
  }
  free(table);
  out[1] = best;
  out[2] = lanes + 0 * sink;
}
