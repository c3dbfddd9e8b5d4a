// R's side of the host interface: console, generator, interrupts, errors.
#include "host.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace varsift {
namespace host {

namespace {

// Formats a line and hands it to one of R's streams (Rprintf or REprintf).
void emit(void (*stream)(const char *, ...), const char *format, va_list args) {
  char line[1024];
  // Text beyond 1023 characters is cut, a closing newline included; the terminator takes the last
  // cell.
  std::vsnprintf(line, sizeof line, format, args);
  // The finished text goes through "%s", so a percent sign in it is not read as a new conversion.
  stream("%s", line);
}

}  // namespace

void print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(Rprintf, format, args);
  va_end(args);
}

void print_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(REprintf, format, args);
  va_end(args);
}

// Draw only while a RandomScope is alive: unif_rand() works on the state that GetRNGstate() loads.
double uniform() { return unif_rand(); }
int uniform_index(int n) { return static_cast<int>(R_unif_index(n)); }

RandomScope::RandomScope() { GetRNGstate(); }
RandomScope::~RandomScope() { PutRNGstate(); }

namespace {
void check_interrupt_at_top_level(void *) { R_CheckUserInterrupt(); }
}  // namespace

bool interrupt_requested() {
  // A pending interrupt makes the callback jump out, which R_ToplevelExec reports as FALSE. The
  // check uses the interrupt up, so a caller must act on a true answer.
  return R_ToplevelExec(check_interrupt_at_top_level, nullptr) == FALSE;
}

int default_threads() {
  long cores = 0;
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
#endif
  // Still 0 off Linux or when the affinity call fails; hardware_concurrency() may itself return 0,
  // which the last line turns into 1.
  if (cores < 1) cores = static_cast<long>(std::thread::hardware_concurrency());
  if (const char *limit = std::getenv("OMP_THREAD_LIMIT")) {
    char *end = nullptr;
    const long value = std::strtol(limit, &end, 10);
    // The limit can only lower the count: with 8 cores, 4 gives 4 and 16 leaves 8. Text after the
    // number, as in "4,2", voids it.
    if (end != limit && *end == '\0' && value >= 1 && value < cores) cores = value;
  }
  // R CMD check allows a package two cores when this is set (to anything but false).
  if (const char *check = std::getenv("_R_CHECK_LIMIT_CORES_")) {
    const std::string flag(check);
    if (!flag.empty() && flag != "false" && flag != "FALSE" && cores > 2) cores = 2;
  }
  if (cores > kMaxThreads) cores = kMaxThreads;
  return cores < 1 ? 1 : static_cast<int>(cores);
}

int thread_count() {
  const SEXP option = Rf_GetOption1(Rf_install("varsift.threads"));
  if (Rf_isNull(option)) return default_threads();
  if (Rf_length(option) == 1 && (Rf_isInteger(option) || Rf_isReal(option))) {
    const double value = Rf_asReal(option);
    // NA fails the comparisons and 2.5 the floor test, so both reach the throw; the range is
    // tested before the cast, which is undefined for values too large for an int.
    if (value >= 1 && value <= kMaxThreads && value == std::floor(value)) return static_cast<int>(value);
  }
  throw Failure("the option varsift.threads must be a single whole number from 1 to " +
                std::to_string(kMaxThreads) + ", or NULL for every core this process may use");
}

void raise_error(const char *message) { Rf_error("%s", message); }

}  // namespace host

}  // namespace varsift
