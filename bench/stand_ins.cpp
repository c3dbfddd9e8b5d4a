// Stand-ins for the R entry points that the library calls, so the benchmark drivers can
// run the library's sources outside R: console text goes to stdout, draws come from a
// fixed-seed generator, interrupts never happen and an R error ends the driver.
#include <cmath>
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
double R_unif_index(double dn) { return std::floor(unif_rand() * dn); }
void GetRNGstate(void) {}
void PutRNGstate(void) {}
void R_CheckUserInterrupt(void) {}

// R's option varsift.threads, taken from the environment variable VARSIFT_THREADS:
// unset there means unset here.
namespace {
struct FakeSexp {};
FakeSexp option_value, null_value;
}  // namespace
SEXP Rf_install(const char *) { return nullptr; }
SEXP Rf_GetOption1(SEXP) {
  return reinterpret_cast<SEXP>(std::getenv("VARSIFT_THREADS") ? &option_value : &null_value);
}
Rboolean(Rf_isNull)(SEXP s) { return s == reinterpret_cast<SEXP>(&null_value) ? TRUE : FALSE; }
R_len_t Rf_length(SEXP s) { return s == reinterpret_cast<SEXP>(&null_value) ? 0 : 1; }
Rboolean Rf_isInteger(SEXP) { return FALSE; }
Rboolean(Rf_isReal)(SEXP) { return TRUE; }
double Rf_asReal(SEXP) { return std::atof(std::getenv("VARSIFT_THREADS")); }

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  fun(data);
  return TRUE;
}

}  // extern "C"
