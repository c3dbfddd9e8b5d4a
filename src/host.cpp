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

// Formats a line and hands it to one of R's streams (Rprintf or REprintf).
void emit(void (*stream)(const char *, ...), const char *format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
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
