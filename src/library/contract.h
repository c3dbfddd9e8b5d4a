// Every product and sum keeps the rounding of each multiplication and each addition:
// contracting them into fused multiply-adds would change the results on machines that
// have them. Every source of the library and of the package includes this header first,
// so that no function is compiled before it holds (the native tests' build also passes
// -ffp-contract=off; R's build flags are the user's, so the package relies on this).
#ifndef VARSIFT_CONTRACT_H
#define VARSIFT_CONTRACT_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
