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

// Asking about interrupts builds a small character vector; no condition ever comes.
SEXP Rf_protect(SEXP s) { return s; }
void Rf_unprotect(int) {}
void R_PreserveObject(SEXP) {}
void R_ReleaseObject(SEXP) {}
SEXP Rf_allocVector(SEXPTYPE, R_xlen_t) { return reinterpret_cast<SEXP>(&null_value); }
SEXP Rf_mkChar(const char *) { return reinterpret_cast<SEXP>(&null_value); }
SEXP Rf_mkString(const char *) { return reinterpret_cast<SEXP>(&null_value); }
void SET_STRING_ELT(SEXP, R_xlen_t, SEXP) {}
SEXP Rf_setAttrib(SEXP s, SEXP, SEXP) { return s; }
SEXP R_NilValue = nullptr;
SEXP R_BaseEnv = nullptr;
SEXP R_ClassSymbol = nullptr;
Rboolean Rf_inherits(SEXP, const char *) { return FALSE; }
SEXP Rf_lang2(SEXP, SEXP) { return nullptr; }
SEXP Rf_eval(SEXP, SEXP) {
  std::fprintf(stderr, "an R condition was raised\n");
  std::exit(2);
}
SEXP R_tryCatch(SEXP (*body)(void *), void *data, SEXP, SEXP (*)(SEXP, void *), void *, void (*)(void *), void *) {
  return body(data);
}

// No .Random.seed is ever found, so the draws come from unif_rand() above; no progress
// reporter is ever given, so nothing is called back.
SEXP R_GlobalEnv = nullptr;
SEXP Rf_findVarInFrame(SEXP, SEXP) { return reinterpret_cast<SEXP>(&null_value); }
int(TYPEOF)(SEXP) { return NILSXP; }
R_xlen_t(XLENGTH)(SEXP) { return 0; }
int *(INTEGER)(SEXP) { return nullptr; }
void Rf_defineVar(SEXP, SEXP, SEXP) {}
SEXP Rf_ScalarInteger(int) { return reinterpret_cast<SEXP>(&null_value); }
SEXP Rf_ScalarReal(double) { return reinterpret_cast<SEXP>(&null_value); }
SEXP Rf_lang3(SEXP, SEXP, SEXP) { return nullptr; }
SEXP R_MakeUnwindCont(void) { return reinterpret_cast<SEXP>(&null_value); }
SEXP R_UnwindProtect(SEXP (*fun)(void *), void *data, void (*)(void *, Rboolean), void *, SEXP) { return fun(data); }
void R_ContinueUnwind(SEXP) {
  std::fprintf(stderr, "an R condition was raised\n");
  std::exit(2);
}

}  // extern "C"
