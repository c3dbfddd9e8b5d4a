// The one place that asks the processor which instruction sets it has, for the two
// families of kernels that choose code by it: the lane kernels of the reference
// arithmetic (AVX2 or the baseline, with the same doubles on both) and the fast
// products of the filters (fused multiply-adds where there are any).
#ifndef VARSIFT_CPU_H
#define VARSIFT_CPU_H

// Whether the x86 code is compiled: the AVX2, AVX-512 and FMA kernels, the processor's
// detection and the pause of a waiting thread. Defining VARSIFT_NO_X86 leaves them all
// out on an x86 machine too, which builds there the code every other processor runs.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(VARSIFT_NO_X86)
#define VARSIFT_X86 1
#else
#define VARSIFT_X86 0
#endif

namespace varsift {

// True when the lane kernels may run their AVX2 code (and the tests have not asked for
// the portable one).
bool wide_lanes();

// True when the exact products held row after row may run their 512-bit code
// (AVX-512F), which gives each cell the same operations in the same order as the lane
// kernels (and the tests have asked neither for the portable kernels nor for the narrower
// ones).
bool wide512_lanes();

// True when the fast products run their fused multiply-add code: an x86 processor with
// AVX2 and FMA (and the tests have not asked for the portable kernels).
bool fast_fma();

// True when the fast products may also run their 512-bit tiles (AVX-512F), which give
// each cell the same fused multiply-adds in the same order as the 256-bit ones (and the
// tests have asked neither for the portable kernels nor for the 256-bit tiles alone).
bool fast_fma512();

}  // namespace varsift

#endif
