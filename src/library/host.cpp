// R's side of the host interface: console, generator, interrupts, errors.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "host.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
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

std::string formatted(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string(text, std::strlen(text));
}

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
int uniform_index(int n) { return static_cast<int>(R_unif_index(n)); }

RandomScope::RandomScope() { GetRNGstate(); }
RandomScope::~RandomScope() { PutRNGstate(); }

namespace {

// The condition R raised while it was asked about interrupts, kept (preserved from
// R's garbage collector) until it is handed back; only the calling thread touches it.
SEXP pending_condition = nullptr;

SEXP check_interrupt(void *) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

SEXP keep_condition(SEXP condition, void *) {
  R_PreserveObject(condition);
  pending_condition = condition;
  return R_NilValue;
}

// R_CheckUserInterrupt() inside handlers for interrupts and errors: R ends an interrupt
// or an error raised there by jumping to the handler, within this frame.
void ask_catching(void *) {
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
  R_tryCatch(check_interrupt, nullptr, classes, keep_condition, nullptr, nullptr, nullptr);
  UNPROTECT(1);
}

// A condition of class "interrupt", as R makes one for a user interrupt.
SEXP interrupt_condition() {
  SEXP condition = PROTECT(Rf_allocVector(VECSXP, 0));
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(classes, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(classes, 1, Rf_mkChar("condition"));
  Rf_setAttrib(condition, R_ClassSymbol, classes);
  UNPROTECT(2);
  return condition;
}

void evaluate_in_base(const char *function, SEXP argument) {
  SEXP call = PROTECT(Rf_lang2(Rf_install(function), argument));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(1);
}

}  // namespace

bool condition_pending() {
  if (pending_condition != nullptr) return true;
  // Anything else that ends the question early (a jump no handler here catches) is
  // taken for an interrupt.
  if (!R_ToplevelExec(ask_catching, nullptr) && pending_condition == nullptr) {
    keep_condition(interrupt_condition(), nullptr);
  }
  return pending_condition != nullptr;
}

void raise_pending_condition() {
  SEXP condition = PROTECT(pending_condition != nullptr ? pending_condition : interrupt_condition());
  if (pending_condition != nullptr) R_ReleaseObject(pending_condition);
  pending_condition = nullptr;
  if (Rf_inherits(condition, "interrupt")) {
    // What R does with an interrupt: the handlers established for it see it first, and
    // when none of them takes it the evaluation goes back to the top level.
    evaluate_in_base("signalCondition", condition);
    SEXP abort = PROTECT(Rf_mkString("abort"));
    evaluate_in_base("invokeRestart", abort);
    UNPROTECT(1);
  }
  evaluate_in_base("stop", condition);
  UNPROTECT(1);
  Rf_error("an R condition ended the call");  // stop() does not return
}

int default_threads() {
  long cores = 0;
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
#endif
  if (cores < 1) cores = static_cast<long>(std::thread::hardware_concurrency());
  if (const char *limit = std::getenv("OMP_THREAD_LIMIT")) {
    char *end = nullptr;
    const long value = std::strtol(limit, &end, 10);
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
    if (value >= 1 && value <= kMaxThreads && value == std::floor(value)) return static_cast<int>(value);
  }
  throw Failure(formatted("the option varsift.threads must be a single whole number from 1 to %d, or NULL for every "
                          "core this process may use", kMaxThreads));
}

void raise_error(const char *message) { Rf_error("%s", message); }

}  // namespace host

}  // namespace varsift
