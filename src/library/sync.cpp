// The threading primitives, over POSIX threads.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "sync.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "host.h"

namespace varsift {

namespace {

// A primitive that cannot be made or used means a broken system, not a bad call; the
// call ends in an error, as std::mutex's would.
void check(int status) {
  if (status != 0) throw Failure(formatted("a threading primitive failed (error %d)", status));
}

// What a new thread runs: the body and its argument, handed over on the heap so that
// they outlive the call that started it.
struct Start {
  void (*body)(void *);
  void *argument;
};

void *run_start(void *start) {
  const Start s = *static_cast<Start *>(start);
  delete static_cast<Start *>(start);
  s.body(s.argument);
  return nullptr;
}

}  // namespace

Mutex::Mutex() { check(pthread_mutex_init(&mutex_, nullptr)); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
void Mutex::lock() { check(pthread_mutex_lock(&mutex_)); }
// (Unlocking a mutex this thread holds cannot fail; a destructor calls it.)
void Mutex::unlock() { pthread_mutex_unlock(&mutex_); }

Condition::Condition() { check(pthread_cond_init(&condition_, nullptr)); }
Condition::~Condition() { pthread_cond_destroy(&condition_); }
void Condition::wait(Mutex &mutex) { check(pthread_cond_wait(&condition_, &mutex.mutex_)); }

void Condition::wait_for(Mutex &mutex, int milliseconds) {
  // The deadline is on the wall clock, which pthread_cond_timedwait() takes, read by
  // gettimeofday(): every platform R builds on has it (timespec_get() is missing from
  // Windows' msvcrt and from macOS before 10.15). A jump of that clock shortens or
  // lengthens one wait, which only delays a poll.
  timeval now;
  check(gettimeofday(&now, nullptr) == 0 ? 0 : 1);
  // Whole seconds apart, so that no sum passes the 32 bits of Windows' long.
  timespec deadline;
  deadline.tv_sec = now.tv_sec + milliseconds / 1000;
  deadline.tv_nsec = static_cast<long>(now.tv_usec) * 1000L + static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  const int status = pthread_cond_timedwait(&condition_, &mutex.mutex_, &deadline);
  if (status != ETIMEDOUT) check(status);
}

void Condition::notify_one() { check(pthread_cond_signal(&condition_)); }
void Condition::notify_all() { check(pthread_cond_broadcast(&condition_)); }

Thread::Thread(void (*body)(void *), void *argument) {
  Start *start = new Start{body, argument};
  if (pthread_create(&thread_, nullptr, run_start, start) != 0) {
    delete start;
    throw Failure("the system refused to start a thread");
  }
  running_ = true;
}

Thread::Thread(Thread &&other) noexcept : thread_(other.thread_), running_(other.running_) { other.running_ = false; }

// Every thread is joined or detached before its owner goes; should one still run here,
// it is waited for, since it may use what its owner's scope holds.
Thread::~Thread() {
  if (running_) pthread_join(thread_, nullptr);
}

void Thread::join() {
  check(pthread_join(thread_, nullptr));
  running_ = false;
}

void Thread::detach() {
  check(pthread_detach(thread_));
  running_ = false;
}

}  // namespace varsift
