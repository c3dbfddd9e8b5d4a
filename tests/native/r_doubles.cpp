#include "r_doubles.h"

#include <cmath>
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

// R's option varsift.threads: unset, or one number.
bool thread_option_set = false;
double thread_option = 0;
// Stand-ins for the SEXPs the library handles: the option's name, its value, NULL.
struct FakeSexp {};
FakeSexp option_name, option_value, null_value;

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

void set_thread_option(double threads) {
  thread_option_set = true;
  thread_option = threads;
}
void unset_thread_option() { thread_option_set = false; }

void reset() {
  host() = HostRecord{};
  seed_draws(20240613);
  interrupt_check_number = 0;
  unset_thread_option();
  varsift::seams::allocations_made = 0;
  varsift::seams::fail_allocation_number = 0;
  varsift::seams::permuted_F = nullptr;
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
double R_unif_index(double dn) { return std::floor(rtest::next_uniform() * dn); }
void GetRNGstate(void) { ++rtest::host().rng_loads; }
void PutRNGstate(void) { ++rtest::host().rng_stores; }

void R_CheckUserInterrupt(void) {}

SEXP Rf_install(const char *) { return reinterpret_cast<SEXP>(&rtest::option_name); }
SEXP Rf_GetOption1(SEXP) {
  ++rtest::host().option_reads;
  return reinterpret_cast<SEXP>(rtest::thread_option_set ? &rtest::option_value : &rtest::null_value);
}
Rboolean(Rf_isNull)(SEXP s) { return s == reinterpret_cast<SEXP>(&rtest::null_value) ? TRUE : FALSE; }
R_len_t Rf_length(SEXP s) { return s == reinterpret_cast<SEXP>(&rtest::null_value) ? 0 : 1; }
Rboolean Rf_isInteger(SEXP) { return FALSE; }
Rboolean(Rf_isReal)(SEXP s) { return s == reinterpret_cast<SEXP>(&rtest::option_value) ? TRUE : FALSE; }
double Rf_asReal(SEXP) { return rtest::thread_option; }

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  if (rtest::interrupt_now()) return FALSE;
  fun(data);
  return TRUE;
}

}  // extern "C"
