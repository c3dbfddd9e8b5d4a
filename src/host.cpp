// R's side of the host interface: console, generator, interrupts, errors.
#include "host.h"

#include <cstdarg>
#include <new>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace varsift {
namespace host {

namespace {
constexpr std::size_t kLineLength = 1024;
}

void print(const char *format, ...) {
  char line[kLineLength];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Rprintf("%s", line);
}

void print_error(const char *format, ...) {
  char line[kLineLength];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  REprintf("%s", line);
}

double uniform() { return unif_rand(); }

RandomScope::RandomScope() { GetRNGstate(); }
RandomScope::~RandomScope() { PutRNGstate(); }

namespace {
void check_interrupt_at_top_level(void *) { R_CheckUserInterrupt(); }
}  // namespace

bool interrupt_requested() {
  return R_ToplevelExec(check_interrupt_at_top_level, nullptr) == FALSE;
}

void raise_error(const char *message) { Rf_error("%s", message); }

}  // namespace host

void InterruptPoll::check() {
  pending_ = 0;
  if (host::interrupt_requested()) throw Failure("interrupted by the user");
}

}  // namespace varsift
