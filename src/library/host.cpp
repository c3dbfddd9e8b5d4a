// R's side of the host interface: console, generator, interrupts, errors.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "host.h"
#include "mersenne.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <utility>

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

namespace {

// The generator of the outermost RandomScope when R's is Mersenne-Twister. The calling
// thread writes its state at every draw while the workers compute: it has cache lines
// of its own (its alignment also rounds its size to whole lines), so that no data the
// workers read shares them.
struct alignas(64) OwnDraws {
  int depth = 0;           // RandomScopes alive
  bool active = false;     // the draws come from `generator`
  bool rejection = true;   // R's sample kind: "Rejection", else "Rounding"
  int kind = 0;            // .Random.seed[1], R's code of its kinds
  SEXP seed_out = nullptr; // the .Random.seed the scope will leave, allocated on entry
  MersenneTwister generator;
};
OwnDraws own;

constexpr int kMersenneTwister = 3;  // R's code of the uniform generator
constexpr int kSeedLength = 1 + MersenneTwister::kSeedWords;

// R's .Random.seed, once GetRNGstate() has read it, when it holds Mersenne-Twister's
// state under a sample kind of R's (Rounding 0 or Rejection 1) exactly as R's generator
// now holds it, else nullptr. It differs from R's state only when GetRNGstate() had to
// mend it (a position at or below 0, all words 0) or found none (R then seeds itself):
// those calls draw through R, whose store at the end leaves a state as R keeps it.
SEXP mersenne_seed() {
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
  if (TYPEOF(seed) != INTSXP || XLENGTH(seed) != kSeedLength) return nullptr;
  const int *cells = INTEGER(seed);
  const int kind = cells[0];
  if (kind < 0 || kind % 100 != kMersenneTwister || kind / 10000 > 1) return nullptr;
  if (cells[1] <= 0 || cells[1] > MersenneTwister::kWords + 1) return nullptr;
  for (int i = 2; i < kSeedLength; ++i)
    if (cells[i] != 0) return seed;
  return nullptr;
}

}  // namespace

double uniform() { return own.active ? own.generator.uniform() : unif_rand(); }

void uniforms(double *out, long count) {
  if (own.active) {
    own.generator.uniforms(out, count);
    return;
  }
  for (long k = 0; k < count; ++k) out[k] = unif_rand();
}

void int15_draws(int *out, long count) {
  if (own.active) {
    own.generator.int15s(out, count);
    return;
  }
  for (long k = 0; k < count; ++k) out[k] = int15_of(unif_rand());
}

int uniform_index(int n) {
  return own.active ? own.generator.index(n, own.rejection) : static_cast<int>(R_unif_index(n));
}

void shuffle_as_sample(int *values, int n) {
  if (own.active && own.rejection) {
    own.generator.shuffle_by_rejection(values, n);
    return;
  }
  if (own.active) {
    for (int i = n - 1; i >= 1; --i) std::swap(values[i], values[own.generator.index(i + 1, false)]);
    return;
  }
  for (int i = n - 1; i >= 1; --i) std::swap(values[i], values[static_cast<int>(R_unif_index(i + 1))]);
}

bool copy_generator(MersenneTwister &to) {
  if (!own.active) return false;
  to = own.generator;
  return true;
}

bool generator_is(const MersenneTwister &state) { return own.active && own.generator.same_state(state); }

void adopt_generator(const MersenneTwister &state) {
  if (own.active) own.generator = state;
}

RandomScope::RandomScope() {
  if (own.depth > 0) {
    ++own.depth;
    return;
  }
  GetRNGstate();
  const SEXP seed = mersenne_seed();
  if (seed != nullptr) {
    // (Allocated before anything is counted: an allocation R cannot make ends the call
    // before the scope exists.)
    own.seed_out = Rf_allocVector(INTSXP, kSeedLength);
    R_PreserveObject(own.seed_out);
    own.kind = INTEGER(seed)[0];
    own.rejection = own.kind / 10000 == 1;
    own.generator.load(INTEGER(seed) + 1);
    own.active = true;
  }
  own.depth = 1;
}

RandomScope::~RandomScope() {
  if (--own.depth > 0) return;
  if (!own.active) {
    PutRNGstate();
    return;
  }
  // The state goes to .Random.seed, and from there into R's generator.
  own.active = false;
  INTEGER(own.seed_out)[0] = own.kind;
  own.generator.store(INTEGER(own.seed_out) + 1);
  Rf_defineVar(Rf_install(".Random.seed"), own.seed_out, R_GlobalEnv);
  GetRNGstate();
  R_ReleaseObject(own.seed_out);
  own.seed_out = nullptr;
}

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

// The continuation of a jump of R's out of a progress report (see report_progress()),
// kept (preserved) until raise_pending_condition() lets it go on.
SEXP pending_unwind = nullptr;

SEXP evaluate_report(void *call) { return Rf_eval(static_cast<SEXP>(call), R_GlobalEnv); }

// R calls this once the report is over; after a jump, back to report_progress()'s frame,
// which holds no C++ object, so the jump leaves only the frames it should.
void leave_on_jump(void *jumped, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf *>(jumped), 1);
}

}  // namespace

void report_progress(const void *reporter, double amount, int unit) {
  if (pending_condition != nullptr || pending_unwind != nullptr) throw PendingCondition();
  SEXP token = R_MakeUnwindCont();
  R_PreserveObject(token);
  SEXP function = static_cast<SEXP>(const_cast<void *>(reporter));
  SEXP amount_value = PROTECT(Rf_ScalarReal(amount));
  SEXP unit_value = PROTECT(Rf_ScalarInteger(unit));
  SEXP call = PROTECT(Rf_lang3(function, amount_value, unit_value));
  std::jmp_buf jumped;
  if (setjmp(jumped)) {
    // R's jump restored the protection stack to where it stood when the report began.
    UNPROTECT(3);
    pending_unwind = token;
    throw PendingCondition();
  }
  R_UnwindProtect(evaluate_report, call, leave_on_jump, &jumped, token);
  UNPROTECT(3);
  R_ReleaseObject(token);
}

bool condition_pending() {
  if (pending_condition != nullptr || pending_unwind != nullptr) return true;
  // Anything else that ends the question early (a jump no handler here catches) is
  // taken for an interrupt.
  if (!R_ToplevelExec(ask_catching, nullptr) && pending_condition == nullptr) {
    keep_condition(interrupt_condition(), nullptr);
  }
  return pending_condition != nullptr;
}

void raise_pending_condition() {
  if (pending_unwind != nullptr) {
    SEXP token = PROTECT(pending_unwind);
    R_ReleaseObject(token);
    pending_unwind = nullptr;
    R_ContinueUnwind(token);
  }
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
  // (Compared in place: a copy of the value could throw where no caller catches.)
  if (const char *check = std::getenv("_R_CHECK_LIMIT_CORES_")) {
    const bool limited = *check != '\0' && std::strcmp(check, "false") != 0 && std::strcmp(check, "FALSE") != 0;
    if (limited && cores > 2) cores = 2;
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

void raise_failure(const char *function, const char *reason) {
  // The message as a direct caller reads it; the reason is the rest of it, so that both
  // are cut alike when the message is too long.
  char message[1024];
  std::snprintf(message, sizeof message, "%s: %s", function, reason);
  const std::size_t named = std::min(std::strlen(function) + 2, std::strlen(message));
  SEXP condition = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
  SET_VECTOR_ELT(condition, 1, R_NilValue);
  SET_VECTOR_ELT(condition, 2, Rf_mkString(function));
  SET_VECTOR_ELT(condition, 3, Rf_mkString(message + named));
  static const char *const fields[] = {"message", "call", "routine", "reason"};
  static const char *const classes[] = {"varsift_failure", "error", "condition"};
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
  Rf_setAttrib(condition, R_NamesSymbol, names);
  SEXP kinds = PROTECT(Rf_allocVector(STRSXP, 3));
  for (int i = 0; i < 3; ++i) SET_STRING_ELT(kinds, i, Rf_mkChar(classes[i]));
  Rf_setAttrib(condition, R_ClassSymbol, kinds);
  evaluate_in_base("stop", condition);
  UNPROTECT(3);
  Rf_error("%s", message);  // stop() does not return
}

}  // namespace host

}  // namespace varsift
