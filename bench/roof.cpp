// What this machine's cores can do at most, for the arithmetic minimum of bench/speed.R:
//   roof THREADS [--rounds R]
// built with -ffp-contract=fast (so that its chains are fused multiply-adds), prints two
// lines, on THREADS threads side by side (each its own chains, its own part of the table):
//   fma G   multiply-adds a second: independent chains of fused multiply-adds, eight
//           lanes where the processor has AVX-512, else four (AVX2 and FMA), else plain
//           multiplies and adds;
//   read G  bytes a second: sums of a table of 64 MB a thread, far larger than the caches.
// The best of R rounds (default 5) of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Independent chains of V (Lanes doubles) through s = s * factor + step, which the build
// contracts into fused multiply-adds where the target has them; returns the
// multiply-adds done.
template <class V, int Lanes, int Chains>
inline __attribute__((always_inline)) double chains_of(long steps, double *sink) {
  V s[Chains];
  for (int i = 0; i < Chains; ++i)
    for (int l = 0; l < Lanes; ++l) s[i][l] = 1.0 + i * 1e-3 + l * 1e-4;
  V factor, step;
  for (int l = 0; l < Lanes; ++l) {
    factor[l] = 0.9999999;
    step[l] = 1e-9;
  }
  for (long k = 0; k < steps; ++k) {
#pragma GCC unroll 16
    for (int i = 0; i < Chains; ++i) s[i] = s[i] * factor + step;
  }
  double total = 0;
  for (int i = 0; i < Chains; ++i)
    for (int l = 0; l < Lanes; ++l) total += s[i][l];
  *sink = total;
  return static_cast<double>(Lanes) * Chains * static_cast<double>(steps);
}

typedef double Lanes8 __attribute__((vector_size(64)));
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes1 __attribute__((vector_size(8)));

__attribute__((target("avx512f"))) double chains_512(long steps, double *sink) {
  return chains_of<Lanes8, 8, 16>(steps, sink);
}
__attribute__((target("avx2,fma"))) double chains_256(long steps, double *sink) {
  return chains_of<Lanes4, 4, 12>(steps, sink);
}
double chains_plain(long steps, double *sink) { return chains_of<Lanes1, 1, 8>(steps, sink); }

double chains(long steps, double *sink) {
  if (__builtin_cpu_supports("avx512f")) return chains_512(steps, sink);
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return chains_256(steps, sink);
  return chains_plain(steps, sink);
}

// Eight independent sums over the table, twice.
double read_table(const double *table, std::size_t cells, double *sink) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i + 8 <= cells; i += 8) {
#pragma GCC unroll 8
      for (int l = 0; l < 8; ++l) s[l] += table[i + l];
    }
  double total = 0;
  for (double v : s) total += v;
  *sink = total;
  return 2.0 * static_cast<double>(cells) * sizeof(double);
}

// Runs `body(slot)` on `threads` threads at once; returns the seconds from the start of
// all to the end of the last, and each one's count through `counts`.
template <class Body>
double side_by_side(int threads, Body body, std::vector<double> &counts) {
  counts.assign(static_cast<std::size_t>(threads), 0.0);
  std::vector<std::thread> workers;
  const auto start = clock_type::now();
  for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { counts[static_cast<std::size_t>(t)] = body(t); });
  for (auto &w : workers) w.join();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: roof THREADS [--rounds R]\n");
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  int rounds = 5;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  std::vector<double> sinks(static_cast<std::size_t>(threads) * 8), counts;
  double fma = 0, read = 0;
  for (int r = 0; r < rounds; ++r) {
    const double seconds = side_by_side(
        threads, [&](int t) { return chains(50000000L, &sinks[static_cast<std::size_t>(t) * 8]); }, counts);
    double total = 0;
    for (double c : counts) total += c;
    fma = std::max(fma, total / seconds);
  }
  const std::size_t cells = (std::size_t{64} << 20) / sizeof(double);
  std::vector<std::vector<double>> tables(static_cast<std::size_t>(threads));
  std::vector<std::thread> fill;
  for (int t = 0; t < threads; ++t)
    fill.emplace_back([&, t] { tables[static_cast<std::size_t>(t)].assign(cells, 1.0 + t); });
  for (auto &f : fill) f.join();
  for (int r = 0; r < rounds; ++r) {
    const double seconds = side_by_side(
        threads,
        [&](int t) {
          return read_table(tables[static_cast<std::size_t>(t)].data(), cells, &sinks[static_cast<std::size_t>(t) * 8]);
        },
        counts);
    double total = 0;
    for (double c : counts) total += c;
    read = std::max(read, total / seconds);
  }
  double check = 0;
  for (double v : sinks) check += v;
  std::printf("fma %.2f\nread %.2f\n", fma / 1e9, read / 1e9);
  return check == 12345.678 ? 1 : 0;  // (keeps the sums)
}
