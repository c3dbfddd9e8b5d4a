/*
 * Gives R's C entry points bodies that need no running R: they share one record of output and call
 * counts, and one generator word. Call reset before each run, then read record() afterwards.
 * Neither is locked, so calls must not overlap across threads.
 */
#include "host_doubles.h"

#include <cstdarg>
#include <cstdio>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace fuzzhost {

namespace {

std::uint64_t state = 0;

std::string format(const char *fmt, va_list args) {
  char buffer[4096];
  // Text beyond 4095 characters is cut off, leaving room for the terminator.
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  return buffer;
}

}  // namespace

Record &record() {
  static Record r;
  return r;
}

void reset(std::uint64_t seed) {
  // Assigns in place, so references from record() stay valid.
  record() = Record{};
  state = seed;
}

}  // namespace fuzzhost

extern "C" {

void Rprintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fuzzhost::record().console += fuzzhost::format(fmt, args);
  va_end(args);
}

void REprintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fuzzhost::record().error_stream += fuzzhost::format(fmt, args);
  va_end(args);
}

void Rf_error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string message = fuzzhost::format(fmt, args);
  va_end(args);
  throw fuzzhost::RError(message);
}

// splitmix64; the top 53 bits give a uniform on [0, 1), like R's generators.
double unif_rand(void) {
  ++fuzzhost::record().draws;
  std::uint64_t z = (fuzzhost::state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // At most 1 - 2^-53; z = 2^63 gives 2^52 * 2^-53 = 0.5.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

void GetRNGstate(void) { ++fuzzhost::record().rng_loads; }
void PutRNGstate(void) { ++fuzzhost::record().rng_stores; }
void R_CheckUserInterrupt(void) {}

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  ++fuzzhost::record().interrupt_checks;
  // An RError thrown by fun passes straight through to the caller, not turned into FALSE.
  fun(data);
  return TRUE;
}

}  // extern "C"
