// Every product and sum keeps the rounding of each multiplication and each addition:
// contracting them into fused multiply-adds would change the results on machines that
// have them. Every source of the library and of the package includes this header first,
// so that no function is compiled before it holds (the native tests' build also passes
// -ffp-contract=off; R's build flags are the user's, so the package relies on this).
#ifndef VARSIFT_CONTRACT_H
#define VARSIFT_CONTRACT_H

// -ffast-math (also part of -Ofast) lets the compiler reorder sums, replace divisions
// and contract again whatever the pragmas below say, and -ffinite-math-only lets it drop
// the tests for NaN: either changes the doubles silently, so neither builds.
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#error "varsift must be compiled without -ffast-math, -Ofast or -ffinite-math-only, which change its results: remove them from CXX17FLAGS and CXXFLAGS (for instance in ~/.R/Makevars) and install again"
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
