// The library's one door to R: console lines, the random generator, user interrupts,
// the thread count and raising an R error. Everything else in the library is plain C++ that includes
// no R header. The native tests link this file against test doubles of R's entry
// points, so they can script draws and capture console text.
#ifndef VARSIFT_HOST_H
#define VARSIFT_HOST_H

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "constants.h"

namespace varsift {

class MersenneTwister;

// Failures travel as exceptions up to the exported function that was called, which
// lets every owner release its tables before the R error is raised.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  // (Made from the length as well: the conversion from a bare pointer is a template of
  // the standard library, whose code would be exported from the library.)
  explicit Failure(const char *message) : message_(message, std::strlen(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }
  // Anything the failure writes to R's streams besides the error; run on the calling
  // thread, just before the error is raised.
  virtual void report() const {}

 private:
  std::string message_;
};

// A message formatted printf-style (at most 1023 characters). Messages are built with
// it rather than with std::string's operators, whose instantiations would otherwise be
// exported from the shared objects.
std::string formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// R has a condition for the call (see host::condition_pending()): the call unwinds, and
// R gets the condition itself rather than an error.
class PendingCondition : public Failure {
 public:
  PendingCondition() : Failure("interrupted by the user") {}
};

// The 15-bit draw of the uniform u: floor(32768 u), a u of 1 folded onto 32767.
inline int int15_of(double u) {
  const int r = static_cast<int>(std::floor(u * 32768.0));
  return r > 32767 ? 32767 : r;
}

namespace host {

// Formats one console line (printf-style) and hands it to R's console.
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same on R's error stream.
void print_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One value of R's uniform generator, in [0, 1).
double uniform();
// The next `count` values, as as many calls of uniform() give them.
void uniforms(double *out, long count);
// The 15-bit draws int15_of(u) of the next `count` uniforms, in 0 .. 32767.
void int15_draws(int *out, long count);
// A uniform integer in 0 .. n - 1, as R's sample() draws it.
int uniform_index(int n);
// Shuffles values[0 .. n) with R's draws: for i from n - 1 down to 1, values[i] trades
// places with values[uniform_index(i + 1)].
void shuffle_as_sample(int *values, int n);

// Loads R's generator state on construction and stores it back on destruction, so
// that .Random.seed advances also when a failure unwinds the call. While R's generator
// is its default, Mersenne-Twister, the draws come from the library's own copy of it
// (mersenne.h), loaded from .Random.seed and written back there: the same draws and
// the same state as R's own, without a call into R for each. Under any other kind they
// are R's. Scopes may nest; the outermost loads and stores. Draws are made on the
// calling thread only.
class RandomScope {
 public:
  RandomScope();
  ~RandomScope();
  RandomScope(const RandomScope &) = delete;
  RandomScope &operator=(const RandomScope &) = delete;
};

// While the draws come from the library's own copy of R's Mersenne-Twister (see
// RandomScope), its state can be copied out, drawn from on any thread, and put back:
// draws made from a copy count as made once the state after them is adopted, and not
// at all until then. Calling thread only; false and no copy under any other generator.
bool copy_generator(MersenneTwister &to);
// Whether the generator stands in `state` (false under another generator).
bool generator_is(const MersenneTwister &state);
// The generator goes on from `state`, which a copy of it reached.
void adopt_generator(const MersenneTwister &state);

// True when R has a condition for the call: the user asked to interrupt, or R raised
// an error while it was asked (a time limit of setTimeLimit(), an event handler). R is
// asked inside R_ToplevelExec with handlers of its own, so no jump of R's ever passes
// over C++ frames that own memory; the condition is kept until
// raise_pending_condition() hands it back to R.
bool condition_pending();
// Hands the kept condition back to R as R would have raised it: an interrupt is
// signalled to the caller's handlers and then ends the evaluation as an interrupt
// does; an error is raised as itself, with its own class and message. Never returns.
// Call it only once every C++ object that owns memory has been destroyed.
[[noreturn]] void raise_pending_condition();

// Hands `amount` more units of a call's progress, and the unit now under way, to
// `reporter`, an R function of (amount, unit) given by the package's R code (an opaque
// SEXP here), on the calling thread. It runs among the caller's handlers, so a progress
// handler of the user's sees what it signals. A jump of R's out of it (an interrupt, an
// error of a handler) is kept and throws PendingCondition, and
// raise_pending_condition() then lets the jump go on.
void report_progress(const void *reporter, double amount, int unit);

// The number of threads a call may use: the R option varsift.threads when it is set,
// else default_threads(). Asked once at the start of each call that can use threads.
// Throws Failure when the option holds something else than a whole number from 1 to
// kMaxThreads.
int thread_count();
// The cores this process may run on (its CPU affinity), at most OMP_THREAD_LIMIT when
// that is set, and at most 2 while R CMD check limits the cores (_R_CHECK_LIMIT_CORES_).
int default_threads();

// Raises the R error of a failure of the routine or exported function named
// `function`: a condition of class "varsift_failure" whose message reads
// "function: reason", as whoever called it directly reads it, and which also carries the
// two parts (routine, reason). That class is the mark by which the package's R code
// tells the failures of its compiled routines from any other error, and shows the user
// the reason alone. Never returns. Call it only once every C++ object that owns memory
// has been destroyed.
[[noreturn]] void raise_failure(const char *function, const char *reason);

}  // namespace host

// Runs body; a Failure or any other exception becomes the R error of a failure of
// `function` (see host::raise_failure()), raised after the body's objects are gone. A
// condition of R's that ended the body (an interrupt) goes back to R as that condition.
template <class Body>
void guarded(const char *function, Body &&body) {
  char reason[1024];
  bool pending = false;
  try {
    body();
    return;
  } catch (const PendingCondition &) {
    pending = true;
  } catch (const std::bad_alloc &) {
    std::snprintf(reason, sizeof reason, "memory ran out");
  } catch (const Failure &e) {
    e.report();
    std::snprintf(reason, sizeof reason, "%s", e.what());
  } catch (const std::exception &e) {
    std::snprintf(reason, sizeof reason, "%s", e.what());
  } catch (...) {
    std::snprintf(reason, sizeof reason, "unexpected failure");
  }
  if (pending) host::raise_pending_condition();
  host::raise_failure(function, reason);
}

}  // namespace varsift

#endif
