// Vector lanes for the kernels: four doubles side by side, and the choice between code
// compiled for AVX2 and code for the baseline instruction set, made once at run time.
//
// Every lane is an IEEE double rounded after each multiplication, addition and
// division, exactly as the same operation on a plain double: the build forbids
// contracting them into fused multiply-adds, and the AVX2 code is compiled without FMA.
// So a kernel that gives each lane the operations of one plain loop gives that loop's
// doubles, bit for bit, on every machine and on both paths.
#ifndef VARSIFT_LANES_H
#define VARSIFT_LANES_H

#include <cmath>
#include <cstring>

#include "cpu.h"
#include "tables.h"

namespace varsift {

#define VARSIFT_INLINE inline __attribute__((always_inline))

// Four doubles: one AVX register, or two SSE2 registers on the portable path.
typedef double Lanes __attribute__((vector_size(32)));
constexpr int kLanes = 4;
// Eight doubles: one AVX-512 register, or two or four narrower ones.
typedef double Lanes8 __attribute__((vector_size(64)));

// Vectors travel by reference only: a 32-byte vector passed or returned by value would
// have no fixed calling convention on the portable path, which lacks AVX.
VARSIFT_INLINE void load_lanes(Lanes &v, const double *p) { std::memcpy(&v, p, sizeof v); }
VARSIFT_INLINE void store_lanes(double *p, const Lanes &v) { std::memcpy(p, &v, sizeof v); }
// Rows i..i+3 of column j, and back.
VARSIFT_INLINE void column_lanes(Lanes &v, ConstTab t, int i, int j) {
  const double cells[4] = {t[i][j], t[i + 1][j], t[i + 2][j], t[i + 3][j]};
  std::memcpy(&v, cells, sizeof v);
}
VARSIFT_INLINE void store_column_lanes(tab t, int i, int j, const Lanes &v) {
  t[i][j] = v[0];
  t[i + 1][j] = v[1];
  t[i + 2][j] = v[2];
  t[i + 3][j] = v[3];
}
// The standard deviation of each lane from its variance: a constant table (variance 0)
// is only centred, and a NaN variance keeps its NaN.
VARSIFT_INLINE void lane_sd(Lanes &sd, const Lanes &variance) {
  for (int l = 0; l < kLanes; ++l) sd[l] = variance[l] <= 0.0 ? 1.0 : std::sqrt(variance[l]);
}
// A lone double as a vector of one lane, for kernels written for either.
VARSIFT_INLINE void load_lanes(double &v, const double *p) { v = *p; }
VARSIFT_INLINE void store_lanes(double *p, const double &v) { *p = v; }
VARSIFT_INLINE void lane_sd(double &sd, const double &variance) { sd = variance <= 0.0 ? 1.0 : std::sqrt(variance); }
// Adds the lanes to one running sum, lane 0 first: the order of the rows they hold.
VARSIFT_INLINE void add_in_order(double &sum, const Lanes &v) {
  sum += v[0];
  sum += v[1];
  sum += v[2];
  sum += v[3];
}
// Every lane holds x (a copy: -0.0 stays -0.0).
VARSIFT_INLINE void broadcast(Lanes &v, double x) { v = Lanes{x, x, x, x}; }

// The code of a function compiled for an x86 instruction set beyond the baseline. The
// attribute exists on x86 only: elsewhere, and in a build without the x86 code, such a
// function is compiled for the baseline, and the processor's answers (all false) never
// choose it.
#if VARSIFT_X86
#define VARSIFT_TARGET(isa) __attribute__((target(isa)))
#else
#define VARSIFT_TARGET(isa)
#endif

// Runs body(args...) compiled for AVX2 when the processor has it, else for the baseline
// instruction set. The body is a functor whose call operator is always inlined, so its
// loops are generated once for each target.
template <class Body, class... Args>
VARSIFT_TARGET("avx2") auto run_wide(Body body, Args... args) {
  return body(args...);
}
template <class Body, class... Args>
auto run_portable(Body body, Args... args) {
  return body(args...);
}
template <class Body, class... Args>
VARSIFT_INLINE auto run(Body body, Args... args) {
  return wide_lanes() ? run_wide(body, args...) : run_portable(body, args...);
}
// The same compiled for AVX-512F, and the choice of it where wide512_lanes() allows,
// else run()'s.
template <class Body, class... Args>
VARSIFT_TARGET("avx512f") auto run_512(Body body, Args... args) {
  return body(args...);
}
template <class Body, class... Args>
VARSIFT_INLINE auto run_widest(Body body, Args... args) {
  return wide512_lanes() ? run_512(body, args...) : run(body, args...);
}

}  // namespace varsift

#endif
