// The few threading primitives the library needs (a mutex, a condition variable, a
// thread), as small classes of its own over POSIX threads, which every platform R
// builds on provides (on Windows through the toolchain's winpthreads).
//
// They stand in for std::mutex, std::condition_variable and std::thread because the
// inline code of those is compiled into each shared object that uses it and, being
// declared visible by the standard library, would be exported from the library beside
// its eighteen functions; nothing here is a template.
#ifndef VARSIFT_SYNC_H
#define VARSIFT_SYNC_H

#include <pthread.h>

namespace varsift {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;
  void lock();
  void unlock();

 private:
  friend class Condition;
  pthread_mutex_t mutex_;
};

// Holds a mutex for its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() { mutex_.unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex &mutex_;
};

// Releases a held mutex for its scope and takes it back on the way out, exceptions
// included.
class MutexUnlock {
 public:
  explicit MutexUnlock(Mutex &mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~MutexUnlock() { mutex_.lock(); }
  MutexUnlock(const MutexUnlock &) = delete;
  MutexUnlock &operator=(const MutexUnlock &) = delete;

 private:
  Mutex &mutex_;
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition &) = delete;
  Condition &operator=(const Condition &) = delete;
  // Waits with `mutex` held by the caller, which it releases while it sleeps; as with
  // any condition variable the wait may end without a notification, so callers test
  // their condition in a loop.
  void wait(Mutex &mutex);
  // The same, for at most about `milliseconds`.
  void wait_for(Mutex &mutex, int milliseconds);
  void notify_one();
  void notify_all();

 private:
  pthread_cond_t condition_;
};

// A thread running body(argument). Throws Failure when the system refuses it. It is
// joined or detached before it is destroyed (else its destructor waits for it).
class Thread {
 public:
  Thread(void (*body)(void *), void *argument);
  ~Thread();
  Thread(Thread &&other) noexcept;
  Thread &operator=(Thread &&) = delete;
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;
  bool joinable() const { return running_; }
  void join();
  void detach();

 private:
  pthread_t thread_;
  bool running_ = false;
};

}  // namespace varsift

#endif
