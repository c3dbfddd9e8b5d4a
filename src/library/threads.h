// The library's worker threads: one small pool per call, started by the exported
// function and joined before it returns.
//
// Workers only compute. The calling thread is the only one that talks to R: it draws
// from R's generator, prints, asks R about interrupts and raises errors. Work is cut
// into items whose results do not depend on which thread computed them, and the
// caller combines them in item order, so a result never depends on the number of
// threads.
#ifndef VARSIFT_THREADS_H
#define VARSIFT_THREADS_H

#include <atomic>
#include <chrono>
#include <exception>
#include <initializer_list>

#include "containers.h"
#include "function_ref.h"
#include "seams.h"
#include "sync.h"
#include "tables.h"

namespace varsift {

// How far a long call has come, for a progress bar of the user's: the call is made of
// units (the global test, each step of a selection), and within a unit its
// permutations come in blocks. The position goes to an R function (`reporter`, opaque
// here; see host::report_progress) at most every kInterval, as the amount gained since
// the last report, so that a bar moves a few times a second however short the blocks.
// Calling thread only. Without a reporter it does nothing.
class Progress {
 public:
  explicit Progress(const void *reporter) : reporter_(reporter) {}
  bool wanted() const { return reporter_ != nullptr; }
  // The next unit starts: the one before it counts as done.
  void begin_unit() {
    if (!wanted()) return;
    ++unit_;
    within_ = 0;
    report(false);
  }
  // The permutations of the current unit are `fraction` of the way through; a unit's
  // second pass over a few of its permutations never moves the bar back.
  void along(double fraction) {
    if (!wanted() || fraction <= within_) return;
    within_ = fraction < 1 ? fraction : 1;
    report(false);
  }
  // The last unit started is done: reports whatever is left unreported.
  void finish() {
    if (!wanted()) return;
    if (unit_ < 0) unit_ = 0;
    within_ = 1;
    report(true);
  }

 private:
  void report(bool now);
  static constexpr std::chrono::milliseconds kInterval{200};
  const void *reporter_;
  int unit_ = -1;  // the unit under way, from 0
  double within_ = 0;
  double reported_ = 0;  // in units
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Asks R about interrupts on the calling thread at most every kInterval, so that a
// long call stops soon after the user asks while the asking itself costs nothing
// noticeable. Throws PendingCondition when R has a condition for the call (an
// interrupt). Given a progress, it carries how far the permutations of a job have come
// (the pool reports that as it polls).
class InterruptPoll {
 public:
  InterruptPoll() = default;
  explicit InterruptPoll(Progress *progress) : progress_(progress) {}
  void tick() {
#ifdef VARSIFT_TEST_SEAMS
    if (seams::poll_every_tick) return check();
#endif
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= kInterval) {
      last_ = now;
      check();
    }
  }
  // The same, in a job of permutations `fraction` of the way through.
  void tick(double fraction) {
    if (progress_ != nullptr) progress_->along(fraction);
    tick();
  }
  void check();
  // A new unit of the call's progress starts (a step of a selection).
  void begin_unit() {
    if (progress_ != nullptr) progress_->begin_unit();
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{20};
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  Progress *progress_ = nullptr;
};

// One phase of a call, for choosing how many threads to start: its multiply-adds, the
// most items it is cut into, and the random draws that only the calling thread makes
// and its work waits on (0 when none).
struct Phase {
  double work = 0;
  long items = 1;
  double draws = 0;
};

// Threads worth starting for a call made of these phases, at most `allowed`. Starting a
// thread and handing it items costs about a million multiply-adds, so a phase of little
// work runs on few threads (and is no slower than on one). A phase that waits on the
// calling thread's draws, each about ninety multiply-adds' time, gains nothing from more
// than one thread beyond what its work per draw keeps busy: more workers only wait, and
// the calling thread, that draws and hands out the items, slows. One worker beside the
// caller always pays once there is work, since the draws then overlap the arithmetic.
// Phases of a quarter of the heaviest phase's work or less do not count.
int threads_worth(int allowed, std::initializer_list<Phase> phases);

// What a thread caught while it ran an item: nothing, or the one failure.
using Failures = Vector<std::exception_ptr>;

// Adds the seconds from its construction to its end to `*seconds`; with no seconds to
// add to, it reads no clock.
class Stopwatch {
 public:
  explicit Stopwatch(double *seconds) : seconds_(seconds) {
    if (seconds_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~Stopwatch() {
    if (seconds_ != nullptr) *seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  Stopwatch(const Stopwatch &) = delete;
  Stopwatch &operator=(const Stopwatch &) = delete;

 private:
  double *seconds_;
  std::chrono::steady_clock::time_point start_;
};

// Where the calling thread's time goes inside the pools' jobs, for the benchmarks: the
// seconds it spends preparing items (a permutation test's draws), running items itself
// (products, the reference's rescoring), and waiting for the other threads to finish
// theirs. Counted, by every pool of every call, only while `counting` is set: the clock
// is then read around each item.
struct CallingThreadShares {
  bool counting = false;
  double preparing = 0, working = 0, waiting = 0;
};
CallingThreadShares &calling_thread_shares();

class WorkerPool {
 public:
  // One calling thread and up to threads - 1 workers (none when threads <= 1), of which
  // started - 1 start now and the others when engage() asks for them. Throws Failure
  // when the system refuses a thread, after stopping those already started.
  explicit WorkerPool(int threads) : WorkerPool(threads, threads) {}
  WorkerPool(int threads, int started);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Threads that may take items, the calling thread included: what scratch storage and
  // the shares of work are sized by.
  int threads() const { return capacity_; }
  // Threads that take the items of the jobs from now on, the calling thread included.
  int started() const { return engaged_; }
  // From now on `threads` (at most threads()) take items, workers started as needed: a
  // call whose work grows step by step starts only the threads its work keeps busy, and
  // a phase of little work after a heavy one leaves the workers it cannot keep busy idle.
  void engage(int threads);

  // Item body: (item, slot), where slot in [0, threads()) names the thread running it
  // and so the scratch storage it may use. Slot 0 is the calling thread.
  using Work = FunctionRef<void(long item, int slot)>;
  // Preparation of an item on the calling thread, into buffer number `buffer`.
  using Prepare = FunctionRef<void(long item, int buffer)>;

  // Runs work(item, slot) once for every item in [0, count) on the workers and the
  // calling thread, which polls for interrupts between items and while it waits. The
  // first exception, from an item on any thread or from the poll, stops the handing
  // out of items; it is rethrown here once no item is running any more.
  void run(long count, Work work, InterruptPoll &poll);

  // As run(), but each item is first prepared on the calling thread, in item order,
  // into one of `buffers` buffers that it keeps until its work is done; the work of
  // item t finds its buffer as t % buffers. Preparation goes on while other threads
  // compute, so the calling thread's share of the work (the random draws of the
  // permutations) overlaps theirs.
  void pipeline(long count, int buffers, Prepare prepare,
                FunctionRef<void(long item, int buffer, int slot)> work, InterruptPoll &poll);

 private:
  struct Job;
  // What each worker thread is started with.
  struct Start {
    WorkerPool *pool;
    int slot;
  };
  static void worker_main(void *start);
  void stop();
  void worker_loop(int slot);
  // Takes the next item that is ready to run, or returns false; called with the lock.
  bool claim(Job &job, long &item);
  void finish(Job &job, long item, Failures &failure);
  // Refreshes the count of items ready to run that idle threads watch; with the lock.
  void publish(Job &job);
  // The calling thread's part in pipeline(), each called with the lock: whether the job
  // is over; the next item prepared, when its buffer is free; an item that is ready run;
  // a wait for another thread to finish one; and f run without the lock, its failure
  // kept as the job's.
  static bool over(const Job &job);
  bool prepare_next(Job &job, Prepare prepare, InterruptPoll &poll);
  bool work_next(Job &job, InterruptPoll &poll);
  void wait_for_items(Job &job, InterruptPoll &poll);
  template <class F>
  void unlocked(Job &job, InterruptPoll &poll, F &&f);

  void start_workers(int threads);

  int capacity_ = 1;
  int engaged_ = 1;  // slots [0, engaged_) take items
  Vector<Start> starts_;  // reserved up front: the workers keep pointers into it
  Vector<Thread> workers_;
  Mutex mutex_;
  Condition work_ready_;  // workers sleep here for items
  Condition item_done_;   // the calling thread sleeps here
  Job *job_ = nullptr;
  bool stopping_ = false;
  bool waiting_ = false;                // the calling thread sleeps on item_done_
  // Hints that idle threads watch before they sleep; the mutex guards the truth.
  std::atomic<long> ready_hint_{0};
  std::atomic<int> engaged_hint_{1};
  std::atomic<long> done_hint_{0};
  std::atomic<bool> stopping_hint_{false};
};

// Scratch storage that each thread of a call owns, one block per pool slot, obtained
// by the calling thread before any work starts. A scratch of fewer slots than the pool
// has threads serves work that runs on the calling thread alone (run_with()).
class ThreadScratch {
 public:
  ThreadScratch(int slots, std::size_t doubles_per_slot);
  double *slot(int s) const { return blocks_[static_cast<std::size_t>(s)].data(); }
  int slots() const { return static_cast<int>(blocks_.size()); }
  std::size_t doubles_per_slot() const { return doubles_per_slot_; }

 private:
  Vector<DoubleBlock> blocks_;
  std::size_t doubles_per_slot_;
};

// work(item, slot) for every item in [0, count): on the pool's threads when the scratch
// has a slot for each, else on the calling thread alone, asking about interrupts between
// items.
void run_with(WorkerPool &pool, const ThreadScratch &scratch, long count, const WorkerPool::Work &work,
              InterruptPoll &poll);

}  // namespace varsift

#endif
