// The processor's instruction sets, asked once.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "cpu.h"

#include "seams.h"

namespace varsift {

namespace {

// Every flag starts false, so a build with VARSIFT_X86 at 0 reports no instruction set.
struct Features {
  bool avx2 = false;
  bool fma = false;
  bool avx512 = false;
};

const Features &features() {
  // A function-local static is initialised once even when threads race to the first call; later
  // calls only read it.
  static const Features detected = [] {
    Features f;
#if VARSIFT_X86
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.avx512 = __builtin_cpu_supports("avx512f");
#endif
    return f;
  }();
  return detected;
}

// Read on every call, outside the cached detection, so a change of the seam takes effect at once.
bool portable_asked() {
#ifdef VARSIFT_TEST_SEAMS
  return seams::portable_kernels;
#else
  return false;
#endif
}

}  // namespace

bool wide_lanes() { return !portable_asked() && features().avx2; }

bool wide512_lanes() {
#ifdef VARSIFT_TEST_SEAMS
  if (seams::narrow_tiles) return false;
#endif
  return wide_lanes() && features().avx512;
}
bool fast_fma() { return !portable_asked() && features().avx2 && features().fma; }

// Implies fast_fma(); narrow_tiles turns off only the 512-bit answer.
bool fast_fma512() {
#ifdef VARSIFT_TEST_SEAMS
  if (seams::narrow_tiles) return false;
#endif
  return fast_fma() && features().avx512;
}

}  // namespace varsift
