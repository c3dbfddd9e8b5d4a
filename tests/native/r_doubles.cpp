#include "r_doubles.h"

#include <cstdarg>
#include <cstdio>
#include <random>

#include "tables.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace rtest {

namespace {

struct DrawScript {
  std::vector<int> values;
  std::size_t next = 0;
  std::mt19937_64 generator{20240613};
} script;

long interrupt_check_number = 0;

std::string format(const char *fmt, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  return buffer;
}

}  // namespace

HostRecord &host() {
  static HostRecord record;
  return record;
}

void script_draws(std::vector<int> draws) {
  script.values = std::move(draws);
  script.next = 0;
}

void seed_draws(std::uint64_t seed) {
  script_draws({});
  script.generator.seed(seed);
}

void interrupt_at_check(long check) { interrupt_check_number = check; }

void reset() {
  host() = HostRecord{};
  seed_draws(20240613);
  interrupt_check_number = 0;
  varsift::seams::allocations_made = 0;
  varsift::seams::fail_allocation_number = 0;
}

double next_uniform() {
  ++host().draws;
  if (script.values.empty()) return std::uniform_real_distribution<double>(0.0, 1.0)(script.generator);
  const int r = script.values[script.next < script.values.size() ? script.next : script.values.size() - 1];
  ++script.next;
  return r / 32768.0;
}

bool interrupt_now() { return ++host().interrupt_checks == interrupt_check_number; }

}  // namespace rtest

extern "C" {

void Rprintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  rtest::host().console += rtest::format(fmt, args);
  va_end(args);
}

void REprintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  rtest::host().error_stream += rtest::format(fmt, args);
  va_end(args);
}

void Rf_error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string message = rtest::format(fmt, args);
  va_end(args);
  throw rtest::RError(message);
}

double unif_rand(void) { return rtest::next_uniform(); }
void GetRNGstate(void) { ++rtest::host().rng_loads; }
void PutRNGstate(void) { ++rtest::host().rng_stores; }

void R_CheckUserInterrupt(void) {}

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  if (rtest::interrupt_now()) return FALSE;
  fun(data);
  return TRUE;
}

}  // extern "C"
