// The library's one door to R: console lines, the random generator, user interrupts,
// the thread count and raising an R error. Everything else in the library is plain C++ that includes
// no R header. The native tests link this file against test doubles of R's entry
// points, so they can script draws and capture console text.
#ifndef VARSIFT_HOST_H
#define VARSIFT_HOST_H

#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace varsift {

// Failures travel as exceptions up to the exported function that was called, which
// lets every owner release its tables before the R error is raised.
class Failure : public std::exception {
 public:
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }
  // Anything the failure writes to R's streams besides the error; run on the calling
  // thread, just before the error is raised.
  virtual void report() const {}

 private:
  std::string message_;
};

namespace host {

// Formats one console line (printf-style) and hands it to R's console.
void print(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same on R's error stream.
void print_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One value of R's uniform generator, in [0, 1).
double uniform();
// A uniform integer in 0 .. n - 1, as R's sample() draws it.
int uniform_index(int n);

// Loads R's generator state on construction and stores it back on destruction, so
// that .Random.seed advances also when a failure unwinds the call.
class RandomScope {
 public:
  RandomScope();
  ~RandomScope();
  RandomScope(const RandomScope &) = delete;
  RandomScope &operator=(const RandomScope &) = delete;
};

// True when the user has asked R to interrupt. Asked inside R_ToplevelExec, so R's
// interrupt jump never passes over C++ frames that own memory.
bool interrupt_requested();

// The number of threads a call may use: the R option varsift.threads when it is set,
// else default_threads(). Asked once at the start of each call that can use threads.
// Throws Failure when the option holds something else than a whole number from 1 to
// kMaxThreads.
constexpr int kMaxThreads = 1024;
int thread_count();
// The cores this process may run on (its CPU affinity), at most OMP_THREAD_LIMIT when
// that is set, and at most 2 while R CMD check limits the cores (_R_CHECK_LIMIT_CORES_).
int default_threads();

// Raises an R error with the message; never returns. Call it only once every C++
// object that owns memory has been destroyed.
[[noreturn]] void raise_error(const char *message);

}  // namespace host

// Runs body; a Failure or any other exception becomes an R error, raised after the
// body's objects are gone. The message names the exported function.
template <class Body>
void guarded(const char *function, Body &&body) {
  char message[1024];
  try {
    body();
    return;
  } catch (const std::bad_alloc &) {
    std::snprintf(message, sizeof message, "%s: memory ran out", function);
  } catch (const Failure &e) {
    e.report();
    std::snprintf(message, sizeof message, "%s: %s", function, e.what());
  } catch (const std::exception &e) {
    std::snprintf(message, sizeof message, "%s: %s", function, e.what());
  } catch (...) {
    std::snprintf(message, sizeof message, "%s: unexpected failure", function);
  }
  host::raise_error(message);
}

}  // namespace varsift

#endif
