// Stand-ins for the R entry points that the library calls, for the fuzz harness: the
// console is recorded, the generator is a seeded splitmix64, interrupts never come, and
// Rf_error throws RError so that the harness sees every R error the library raises.
#ifndef VARSIFT_FUZZ_HOST_DOUBLES_H
#define VARSIFT_FUZZ_HOST_DOUBLES_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace fuzzhost {

struct RError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Record {
  std::string console, error_stream;
  long draws = 0, interrupt_checks = 0;
  int rng_loads = 0, rng_stores = 0;
};

Record &record();
// A fresh record and a generator started from `seed`.
void reset(std::uint64_t seed);

}  // namespace fuzzhost

#endif
