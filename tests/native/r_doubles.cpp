#include "r_doubles.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <random>

#include "tables.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Random.h>

namespace rtest {

namespace {

// While `values` is empty, draws come from the generator. `next` goes on counting past the end of
// the script.
struct DrawScript {
  std::vector<int> values;
  std::size_t next = 0;
  std::mt19937_64 generator{20240613};
} script;

// Both numbers are 1-based, and 0 means no condition. They count checks since the host record was
// last reset, not since the call that set them.
long interrupt_check_number = 0;
long error_check_number = 0;
std::string error_message;

// R's option varsift.threads: unset, or one number.
bool thread_option_set = false;
double thread_option = 0;

// Stand-ins for the SEXPs the library handles: the option's value, NULL, symbols, calls
// of one argument, character vectors and the two conditions R can raise while the
// library asks about interrupts. They live until the next reset().
struct FakeSexp {
  std::string text;                     // a symbol's name, a condition's class
  std::string message;                  // a condition's message
  FakeSexp *function = nullptr, *argument = nullptr;  // a call
};
// Told apart by address: Rf_isNull, Rf_length and Rf_isReal compare pointers with these objects
// and read none of their fields.
FakeSexp option_value, null_value, interrupt_condition{"interrupt", ""}, error_condition{"error", ""};
// Holding pointers keeps each object in place when the vector grows, so SEXPs already handed out
// stay valid.
std::vector<std::unique_ptr<FakeSexp>> made;

SEXP as_sexp(FakeSexp *f) { return reinterpret_cast<SEXP>(f); }
FakeSexp *as_fake(SEXP s) { return reinterpret_cast<FakeSexp *>(s); }
SEXP make_fake(std::string text = "") {
  made.push_back(std::make_unique<FakeSexp>());
  made.back()->text = std::move(text);
  return as_sexp(made.back().get());
}

// Text beyond 4095 characters is cut off, since the buffer also holds the terminating zero.
std::string format(const char *fmt, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  return buffer;
}

}  // namespace

HostRecord &host() {
  // reset() assigns into this one object, so a reference taken earlier stays valid and sees the
  // fresh record.
  static HostRecord record;
  return record;
}

void script_draws(std::vector<int> draws) {
  script.values = std::move(draws);
  script.next = 0;
}

void seed_draws(std::uint64_t seed) {
  // The script has to be emptied, or next_uniform() would go on using it and never reach the
  // generator.
  script_draws({});
  script.generator.seed(seed);
}

void interrupt_at_check(long check) { interrupt_check_number = check; }
void error_at_check(long check, const std::string &message) {
  error_check_number = check;
  error_message = message;
}

void set_thread_option(double threads) {
  thread_option_set = true;
  thread_option = threads;
}
void unset_thread_option() { thread_option_set = false; }

void reset() {
  host() = HostRecord{};
  seed_draws(20240613);
  interrupt_check_number = 0;
  error_check_number = 0;
  made.clear();
  unset_thread_option();
  varsift::seams::allocations_made = 0;
  varsift::seams::fail_allocation_number = 0;
  varsift::seams::permuted_F = nullptr;
  varsift::seams::reference_arithmetic = false;
  varsift::seams::filter_bound_scale = 1.0;
  varsift::seams::tie_tolerance_scale = 1.0;
  varsift::seams::poll_every_tick = false;
  // The tests ask for thread counts on small data: every count they ask for runs.
  varsift::seams::thread_work = 0;
}

double next_uniform() {
  ++host().draws;
  if (script.values.empty()) return std::uniform_real_distribution<double>(0.0, 1.0)(script.generator);
  // A script that has run out repeats its last value: {16384, 0} gives 0.5, then 0 for every later
  // draw.
  const int r = script.values[script.next < script.values.size() ? script.next : script.values.size() - 1];
  ++script.next;
  return r / 32768.0;
}

// The condition R raises at this check, or null.
FakeSexp *condition_now() {
  // Raised before comparing, so the first check is number 1 and an unset number of 0 never
  // matches. If both numbers name the same check, the interrupt wins.
  const long check = ++host().interrupt_checks;
  if (check == interrupt_check_number) return &interrupt_condition;
  if (check == error_check_number) {
    error_condition.message = error_message;
    return &error_condition;
  }
  return nullptr;
}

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
  // Real R would jump out of the call here. An exception also never returns to the caller, but it
  // runs destructors and can be caught by a test.
  throw rtest::RError(message);
}

double unif_rand(void) { return rtest::next_uniform(); }
// Uses up one draw, like unif_rand(): a scripted 16384 with dn = 10 gives floor(0.5 * 10) = 5.
double R_unif_index(double dn) { return std::floor(rtest::next_uniform() * dn); }
void GetRNGstate(void) { ++rtest::host().rng_loads; }
void PutRNGstate(void) { ++rtest::host().rng_stores; }

// Does nothing because the scripted conditions are raised in R_tryCatch, where the checks are
// counted.
void R_CheckUserInterrupt(void) {}

// No .Random.seed: the library draws through unif_rand() and R_unif_index(), the
// scripted draws above.
SEXP Rf_findVarInFrame(SEXP, SEXP) { return rtest::as_sexp(&rtest::null_value); }
// The parentheses around the name keep a function-like macro of the same name from expanding in
// the definition.
int(TYPEOF)(SEXP) { return NILSXP; }
R_xlen_t(XLENGTH)(SEXP) { return 0; }
int *(INTEGER)(SEXP) { return nullptr; }
void Rf_defineVar(SEXP, SEXP, SEXP) {}
SEXP R_GlobalEnv = rtest::as_sexp(&rtest::null_value);

SEXP Rf_install(const char *name) { return rtest::make_fake(name); }
SEXP Rf_GetOption1(SEXP) {
  ++rtest::host().option_reads;
  return rtest::as_sexp(rtest::thread_option_set ? &rtest::option_value : &rtest::null_value);
}
Rboolean(Rf_isNull)(SEXP s) { return s == rtest::as_sexp(&rtest::null_value) ? TRUE : FALSE; }
R_len_t Rf_length(SEXP s) { return s == rtest::as_sexp(&rtest::null_value) ? 0 : 1; }
Rboolean Rf_isInteger(SEXP) { return FALSE; }
Rboolean(Rf_isReal)(SEXP s) { return s == rtest::as_sexp(&rtest::option_value) ? TRUE : FALSE; }
// Ignores its argument, as the option's value is the one SEXP that Rf_isReal accepts.
double Rf_asReal(SEXP) { return rtest::thread_option; }

// The protection stack, the precious list and attributes change nothing here.
SEXP Rf_protect(SEXP s) { return s; }
void Rf_unprotect(int) {}
void R_PreserveObject(SEXP) {}
void R_ReleaseObject(SEXP) {}
SEXP Rf_allocVector(SEXPTYPE, R_xlen_t) { return rtest::make_fake(); }
SEXP Rf_mkChar(const char *text) { return rtest::make_fake(text); }
SEXP Rf_mkString(const char *text) { return rtest::make_fake(text); }
void SET_STRING_ELT(SEXP, R_xlen_t, SEXP) {}
SEXP Rf_setAttrib(SEXP s, SEXP, SEXP) { return s; }
// A list keeps only the text of its first element: the message of a condition the
// library hands to stop().
SEXP SET_VECTOR_ELT(SEXP list, R_xlen_t i, SEXP value) {
  if (i == 0) rtest::as_fake(list)->message = rtest::as_fake(value)->text;
  return value;
}
SEXP R_NilValue = rtest::as_sexp(&rtest::null_value);
SEXP R_BaseEnv = rtest::as_sexp(&rtest::null_value);
SEXP R_ClassSymbol = rtest::as_sexp(&rtest::null_value);
SEXP R_NamesSymbol = rtest::as_sexp(&rtest::null_value);

// Compares a single string, so a condition has exactly one class here, "interrupt" or "error".
Rboolean Rf_inherits(SEXP s, const char *name) { return rtest::as_fake(s)->text == name ? TRUE : FALSE; }
SEXP Rf_lang2(SEXP function, SEXP argument) {
  SEXP call = rtest::make_fake();
  rtest::as_fake(call)->function = rtest::as_fake(function);
  rtest::as_fake(call)->argument = rtest::as_fake(argument);
  return call;
}
// The three calls the library evaluates to hand a condition back to R.
SEXP Rf_eval(SEXP expression, SEXP) {
  // The expression must come from Rf_lang2 or Rf_lang3, which fill in `function`; other fakes
  // leave it null.
  const rtest::FakeSexp &call = *rtest::as_fake(expression);
  const std::string &function = call.function->text;
  // Signalling returns normally, so the caller can go on to the call that leaves for good. The
  // other branches throw, because in R those calls do not return.
  if (function == "signalCondition") {
    ++rtest::host().signalled;
    return rtest::as_sexp(&rtest::null_value);
  }
  if (function == "invokeRestart" && call.argument->text == "abort") {
    rtest::host().raised = "interrupt";
    throw rtest::RError("interrupt");
  }
  if (function == "stop") {
    rtest::host().raised = call.argument->text;
    throw rtest::RError(call.argument->message);
  }
  // Also reached by invokeRestart with a restart other than "abort", so an unplanned call shows up
  // as an error instead of passing unnoticed.
  throw rtest::RError("unexpected evaluation of " + function);
}

// The progress reports of the package's calls (R functions, which the native tests never
// give): made only to link.
SEXP Rf_ScalarReal(double) { return rtest::make_fake(); }
SEXP Rf_ScalarInteger(int) { return rtest::make_fake(); }
SEXP Rf_lang3(SEXP function, SEXP, SEXP) { return Rf_lang2(function, rtest::make_fake()); }
SEXP R_MakeUnwindCont(void) { return rtest::make_fake(); }
// A throw from `fun` passes straight through, so `clean` runs only after a normal return and is
// told FALSE, meaning no jump.
SEXP R_UnwindProtect(SEXP (*fun)(void *), void *data, void (*clean)(void *, Rboolean), void *clean_data, SEXP) {
  SEXP result = fun(data);
  clean(clean_data, FALSE);
  return result;
}
void R_ContinueUnwind(SEXP) { throw rtest::RError("unexpected continued unwind"); }

Rboolean R_ToplevelExec(void (*fun)(void *), void *data) {
  fun(data);
  return TRUE;
}

SEXP R_tryCatch(SEXP (*body)(void *), void *body_data, SEXP, SEXP (*handler)(SEXP, void *), void *handler_data,
                void (*)(void *), void *) {
  // Each call counts as one check. When a condition is due the body is not run at all and the
  // handler's result is returned in its place; otherwise the handler is never called.
  if (rtest::FakeSexp *condition = rtest::condition_now()) return handler(rtest::as_sexp(condition), handler_data);
  return body(body_data);
}

}  // extern "C"
