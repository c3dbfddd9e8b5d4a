// Test seams: switches and counters that the native tests (built with
// VARSIFT_TEST_SEAMS) use to inject failures, force a path or observe the library's
// work. In the package build this header declares nothing.
#ifndef VARSIFT_SEAMS_H
#define VARSIFT_SEAMS_H

#ifdef VARSIFT_TEST_SEAMS
#include <atomic>
#include "containers.h"

namespace varsift {
namespace seams {
extern std::atomic<long> allocations_made;  // calls of obtain_zeroed so far
extern long fail_allocation_number;    // the call (1-based) that returns null; 0: none
extern bool portable_kernels;          // run the kernels of the baseline instruction set
extern bool narrow_tiles;              // run the 256-bit kernels of the products, never the 512-bit ones
extern Vector<double> *permuted_F;  // when set, every F of a permutation test, in order
extern std::atomic<int> live_workers;    // worker threads started and not yet ended
extern bool reference_arithmetic;       // score and test by the reference arithmetic alone
extern double thread_work;              // multiply-adds that warrant a thread (0: no cap)
extern std::atomic<long> workers_started;  // worker threads started so far
extern double filter_bound_scale;       // multiplies every bound of the filters (1: as built)
extern double tie_tolerance_scale;      // multiplies the tolerance of ties (1: as built)
extern bool poll_every_tick;            // an InterruptPoll asks R at every tick, not every kInterval
}  // namespace seams
}  // namespace varsift
#endif

#endif
