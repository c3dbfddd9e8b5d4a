// Test doubles of the R entry points the library calls: console text is captured,
// draws are scripted, interrupts can be requested, and Rf_error throws RError. Shared
// by the native tests and the fuzz harness; free of any test framework.
#ifndef VARSIFT_R_DOUBLES_H
#define VARSIFT_R_DOUBLES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtest {

// Thrown by the Rf_error double, carrying the message R would show; also thrown when
// the library hands a condition back to R: the condition's message for an error, and
// "interrupt" for an interrupt that no handler took.
struct RError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HostRecord {
  std::string console;       // everything sent to Rprintf
  std::string error_stream;  // everything sent to REprintf
  long draws = 0;            // unif_rand calls
  int rng_loads = 0;         // GetRNGstate calls
  int rng_stores = 0;        // PutRNGstate calls
  long interrupt_checks = 0; // times the library asked R about interrupts
  int option_reads = 0;      // Rf_GetOption1 calls
  int signalled = 0;         // conditions handed to signalCondition()
  std::string raised;        // the class of the condition handed back to R, if any
};

HostRecord &host();

// Restarts the default source, a generator of uniforms, from `seed`.
void seed_draws(std::uint64_t seed);
// The next draws: each integer r in 0..32767 is delivered as the uniform r / 32768,
// which the library maps back to r exactly. The last value repeats once the list
// is used up. An empty list restores the default source, a fixed-seed generator.
void script_draws(std::vector<int> draws);
// Make R report a pending interrupt at the given check (1-based); 0: never.
void interrupt_at_check(long check);
// Make R raise an error with this message at the given check instead, as a time limit
// of setTimeLimit() does.
void error_at_check(long check, const std::string &message);
// The value of R's option varsift.threads as the library reads it: a number, or unset
// (the default, which lets the library use every core it may).
void set_thread_option(double threads);
void unset_thread_option();

// Back to a fresh state; run automatically before every test.
void reset();

}  // namespace rtest

#endif
