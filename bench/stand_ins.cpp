// Stand-ins for the R entry points that the library calls, so the benchmark drivers can
// run the library's sources outside R: console text goes to stdout, draws come from a
// fixed-seed generator, interrupts never happen and an R error ends the driver.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace {
std::mt19937_64 generator(20240613);
bool quiet_console = true;
}  // namespace

extern "C" {

void Rprintf(const char *fmt, ...) {
  if (quiet_console) return;
  va_list args;
  va_start(args, fmt);
  std::vprintf(fmt, args);
  va_end(args);
}

void REprintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
}

void Rf_error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::exit(2);
}

double unif_rand(void) { return std::uniform_real_distribution<double>(0.0, 1.0)(generator); }
void GetRNGstate(void) {}
void PutRNGstate(void) {}
void R_CheckUserInterrupt(void) {}

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  fun(data);
  return TRUE;
}

}  // extern "C"
