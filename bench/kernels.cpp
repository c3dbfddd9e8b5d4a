// Throughput of the library's table kernels beside OpenBLAS on the same shapes.
//   kernels N P Q... [--rounds R]
// For each model size Q: the four products of one permutation of the test (both fits of
// the full and of the reduced model), the products of one candidate fit, and the two
// R squared of one permutation. OpenBLAS runs single-threaded on contiguous copies of
// the same tables. Every figure is the median over R rounds in which ours and
// OpenBLAS's run one after the other, so both see the same machine load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tables.h"

extern "C" {
void dgemm_(const char *ta, const char *tb, const int *m, const int *n, const int *k, const double *alpha,
            const double *a, const int *lda, const double *b, const int *ldb, const double *beta, double *c,
            const int *ldc);
void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha,
            const double *a, const int *lda, const double *beta, double *c, const int *ldc);
}

namespace {

using varsift::Table;

std::mt19937_64 generator(7);

Table random_table(int rows, int cols) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Table t(rows, cols);
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= cols; ++j) t[i][j] = uniform(generator);
  return t;
}

// The table's cells row after row, which BLAS reads as the column-major transpose.
std::vector<double> contiguous(varsift::ConstTab t) {
  const int rows = varsift::rows_of(t), cols = varsift::cols_of(t);
  std::vector<double> out(static_cast<std::size_t>(rows) * cols);
  for (int i = 1; i <= rows; ++i) std::memcpy(&out[static_cast<std::size_t>(i - 1) * cols], &t[i][1], sizeof(double) * cols);
  return out;
}

// Row-major C (r x c) = A (r x k) B (k x c), as column-major C' = B' A'.
void blas_product(const std::vector<double> &a, const std::vector<double> &b, std::vector<double> &c, int r, int k,
                  int cols) {
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &cols, &r, &k, &one, b.data(), &cols, a.data(), &k, &zero, c.data(), &cols);
}

// Seconds per call: repeats f until the batch lasts at least min_seconds.
double seconds_per_call(const std::function<void()> &f, double min_seconds = 0.02) {
  using clock = std::chrono::steady_clock;
  f();
  for (long calls = 1;; calls *= 2) {
    const auto start = clock::now();
    for (long c = 0; c < calls; ++c) f();
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (elapsed >= min_seconds) return elapsed / calls;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

int rounds = 5;

// Median seconds of ours and of the reference, measured in alternation.
std::pair<double, double> side_by_side(const std::function<void()> &ours, const std::function<void()> &theirs) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(seconds_per_call(ours));
    b.push_back(seconds_per_call(theirs));
  }
  return {median(a), median(b)};
}

void report(const char *what, double flops, std::pair<double, double> t) {
  std::printf("  %-44s %8.2f GFLOP/s  OpenBLAS %8.2f GFLOP/s  ratio %5.2f\n", what, flops / t.first * 1e-9,
              flops / t.second * 1e-9, t.second / t.first);
}

struct Product {
  std::string name;
  Table a, b, c;
  std::vector<double> ca, cb, cc;
  int r, k, cols;
  Product(std::string n, int r_, int k_, int c_)
      : name(std::move(n)), a(random_table(r_, k_)), b(random_table(k_, c_)), c(r_, c_), r(r_), k(k_), cols(c_) {
    ca = contiguous(a);
    cb = contiguous(b);
    cc.resize(static_cast<std::size_t>(r) * cols);
  }
  double flops() const { return 2.0 * r * k * cols; }
  void ours() { varsift::multiply(a, b, c); }
  void theirs() { blas_product(ca, cb, cc, r, k, cols); }
};

// The plain definition, to show that the fast kernel gives the same doubles.
bool same_as_definition(Product &p) {
  p.ours();
  for (int i = 1; i <= p.r; ++i)
    for (int j = 1; j <= p.cols; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= p.k; ++k) sum += p.a[i][k] * p.b[k][j];
      if (std::memcmp(&sum, &p.c[i][j], sizeof sum) != 0) return false;
    }
  return true;
}

// Seconds of one dependent double addition: the floor of any running sum.
double addition_latency() {
  volatile double seed = 1e-300;
  double s = 0.0;
  const long steps = 20000000;
  const auto start = std::chrono::steady_clock::now();
  const double x = seed;
  for (long i = 0; i < steps; ++i) {
    s += x;
    __asm__ volatile("" : "+x"(s));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  seed = s;
  return elapsed / steps;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes;
  int N = 1000, P = 100;
  std::vector<int> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else positional.push_back(std::atoi(argv[i]));
  }
  if (positional.size() >= 2) {
    N = positional[0];
    P = positional[1];
    sizes.assign(positional.begin() + 2, positional.end());
  }
  if (sizes.empty()) sizes = {5, 10, 20};
  const bool wide = __builtin_cpu_supports("avx2");
  std::printf("kernels: N = %d rows, P = %d response columns; medians of %d rounds; %s path\n", N, P, rounds,
              wide ? "AVX2 (no FMA)" : "baseline SSE2");

  std::vector<double> ours_total, blas_total;
  for (int Q : sizes) {
    std::printf("model of Q = %d columns\n", Q);
    // One permutation: coef = proj y and fit = X coef, for the full model and the reduced.
    std::vector<Product> perm;
    perm.emplace_back("coefFull = projFull (Q x N) . Y (N x P)", Q, N, P);
    perm.emplace_back("fitFull = Xfull (N x Q) . coef (Q x P)", N, Q, P);
    if (Q >= 2) {
      perm.emplace_back("coefRed = projRed (Q-1 x N) . Y (N x P)", Q - 1, N, P);
      perm.emplace_back("fitRed = Xred (N x Q-1) . coef (Q-1 x P)", N, Q - 1, P);
    }
    double flops = 0;
    bool same = true;
    for (auto &p : perm) {
      report(p.name.c_str(), p.flops(), side_by_side([&] { p.ours(); }, [&] { p.theirs(); }));
      flops += p.flops();
      same = same_as_definition(p) && same;
    }
    const auto all = side_by_side([&] { for (auto &p : perm) p.ours(); }, [&] { for (auto &p : perm) p.theirs(); });
    report("the products of one permutation, together", flops, all);
    ours_total.push_back(flops / all.first);
    blas_total.push_back(flops / all.second);

    // One candidate: X'X, G X', then the two products of the fit.
    Table x = random_table(N, Q), cross(Q, Q);
    const std::vector<double> cx = contiguous(x);
    std::vector<double> ccross(static_cast<std::size_t>(Q) * Q);
    const double one = 1.0, zero = 0.0;
    report("X'X (Q x Q, upper triangle mirrored)", 1.0 * Q * (Q + 1) * N,
           side_by_side([&] { varsift::cross_product(x, cross); },
                        [&] { dsyrk_("U", "N", &Q, &N, &one, cx.data(), &Q, &zero, ccross.data(), &Q); }));
    Product inverse_times_transpose("G (Q x Q) . X' (Q x N)", Q, Q, N);
    report(inverse_times_transpose.name.c_str(), inverse_times_transpose.flops(),
           side_by_side([&] { inverse_times_transpose.ours(); }, [&] { inverse_times_transpose.theirs(); }));
    same = same_as_definition(inverse_times_transpose) && same;
    std::printf("  fast products give the same doubles as the plain definition: %s\n", same ? "yes" : "NO");
  }
  std::printf("permutation products over the sizes above, ours / OpenBLAS:");
  for (std::size_t s = 0; s < sizes.size(); ++s) std::printf(" Q=%d %.2f", sizes[s], ours_total[s] / blas_total[s]);
  std::printf("\n");

  // The R squared of one permutation: running sums over N x P cells, each addition
  // waiting for the one before, so their floor is the latency of an addition.
  const double latency = addition_latency();
  Table y = random_table(N, P), red = random_table(N, P), full = random_table(N, P);
  Table y0(N, P), red0(N, P), full0(N, P);
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= P; ++j) y0[i][j] = y[i][j], red0[i][j] = red[i][j], full0[i][j] = full[i][j];
  auto refill = [&] {
    for (int i = 1; i <= N; ++i) {
      std::memcpy(&y[i][1], &y0[i][1], sizeof(double) * P);
      std::memcpy(&full[i][1], &full0[i][1], sizeof(double) * P);
    }
  };
  double R2red = 0, R2full = 0;
  std::vector<double> pair_times;
  for (int r = 0; r < rounds; ++r) pair_times.push_back(seconds_per_call([&] {
    refill();
    varsift::permuted_R2_pair(y, red, full, &R2red, &R2full);
  }));
  std::vector<double> refill_times;
  for (int r = 0; r < rounds; ++r) refill_times.push_back(seconds_per_call(refill));
  const double pair = median(pair_times) - median(refill_times);
  // Ten running sums of N P cells each, in five rounds of sums that can overlap.
  const double floor = 5.0 * N * P * latency;
  std::printf("R squared of one permutation (N x P = %d x %d): %.1f us; five dependent sums of N P additions "
              "take at least %.1f us (addition latency %.2f ns): %.2f x that floor\n",
              N, P, pair * 1e6, floor * 1e6, latency * 1e9, pair / floor);
  return 0;
}
