// The worker pool.
//
// The state of a job is guarded by one mutex; items are coarse (a block of
// permutations, a group of candidates, a panel of a product), so taking it once per
// item costs nothing noticeable. What does cost is waking a sleeping thread, which can
// take longer than a short item: so an idle thread first watches an atomic count of the
// items ready to run for a short while, and sleeps on a condition variable only when
// nothing comes.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "threads.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "cpu.h"
#include "host.h"
#include "tables.h"

#if VARSIFT_X86
#include <immintrin.h>
#define VARSIFT_PAUSE() _mm_pause()
#else
#define VARSIFT_PAUSE() ((void)0)
#endif

namespace varsift {

namespace {

// How long an idle thread watches before it sleeps, in time: what a pause instruction
// lasts differs tenfold between processors (20000 of them took 754 microseconds on one).
// Waking a sleeping thread took 30 to 65 microseconds on a virtual machine, longer than
// the calling thread's stretches of serial work between the phases of a small call (a
// step's scan between two permutation tests, about 100 microseconds): a worker that
// watches ten times the wake is there for the next phase. The pool lives for one call
// only, so the watch never outlasts the call by more than this.
constexpr std::chrono::microseconds kWatch{500};

// Pauses until done() holds or the watch is over; whether done() held.
template <class Done>
bool watch(Done done) {
  const auto end = std::chrono::steady_clock::now() + kWatch;
  for (int look = 1;; ++look) {
    if (done()) return true;
    VARSIFT_PAUSE();
    // The clock is read every 64 looks: reading it costs more than a look.
    if (look % 64 == 0 && std::chrono::steady_clock::now() >= end) return done();
  }
}
}  // namespace

CallingThreadShares &calling_thread_shares() {
  static CallingThreadShares shares;
  return shares;
}

namespace {
// The calling thread's share to add a stopwatch's seconds to, while they are counted.
double *counted_share(double CallingThreadShares::*share) {
  CallingThreadShares &shares = calling_thread_shares();
  return shares.counting ? &(shares.*share) : nullptr;
}
}  // namespace

int threads_worth(int allowed, std::initializer_list<Phase> phases) {
  double per_thread = 1e7;
#ifdef VARSIFT_TEST_SEAMS
  per_thread = seams::thread_work;
#endif
  constexpr double kDrawCost = 90;       // multiply-adds in the time of one draw
  constexpr double kOverlapWork = 5e5;   // multiply-adds that outlast a thread's start
  // A phase of a quarter of the heaviest's work or less hardly counts in the time: the
  // heaviest phases decide.
  double heaviest = 0;
  for (const Phase &phase : phases) heaviest = std::max(heaviest, phase.work);
  double wanted = 1;
  for (const Phase &phase : phases) {
    if (phase.work < heaviest / 4) continue;
    double useful = static_cast<double>(std::max(1L, phase.items));
    if (per_thread > 0) {
      useful = std::min(useful, std::max(1.0, std::floor(phase.work / per_thread)));
      if (phase.draws > 0 && useful > 1) useful = std::min(useful, 1 + std::ceil(phase.work / (kDrawCost * phase.draws)));
      // One worker computes while the calling thread draws, once the work is worth a
      // thread's start.
      if (phase.draws > 0 && phase.items >= 2 && phase.work >= kOverlapWork) useful = std::max(useful, 2.0);
    }
    wanted = std::max(wanted, useful);
  }
  return static_cast<int>(std::max(1.0, std::min(static_cast<double>(allowed), wanted)));
}

void Progress::report(bool now) {
  const auto clock = std::chrono::steady_clock::now();
  if (!now && clock - last_ < kInterval) return;
  const double position = unit_ + within_;
  if (position <= reported_) return;
  last_ = clock;
  const double amount = position - reported_;
  reported_ = position;
  host::report_progress(reporter_, amount, unit_ + 1);
}

void InterruptPoll::check() {
  if (host::condition_pending()) throw PendingCondition();
}

// Keeps `caught` as the job's failure unless it has one already.
void keep_first(Failures &kept, Failures &caught) {
  if (kept.empty() && !caught.empty()) kept.push_back(std::move(caught.front()));
}

// One call of run() or pipeline(): the items handed out so far and how they ended.
// Every field is read and written with the pool's mutex held.
struct WorkerPool::Job {
  long count = 0;
  int buffers = 0;  // 0: items need no preparation and no buffer
  const FunctionRef<void(long, int, int)> *work = nullptr;
  long prepared = 0;  // items [0, prepared) may run
  long next = 0;      // the next item to hand out
  long running = 0;   // handed out and not yet finished
  long finished = 0;
  Vector<char> buffer_busy;  // prepared and its item not finished
  // The first failure, when there is one. (Held in a vector, empty or of one, so that no
  // empty std::exception_ptr is ever made here: the standard library's code for that
  // would be exported from the library.)
  Failures failure;
};

WorkerPool::WorkerPool(int threads, int started) : capacity_(std::max(threads, 1)) {
  if (capacity_ <= 1) return;
  starts_.reserve(static_cast<std::size_t>(capacity_ - 1));
  workers_.reserve(static_cast<std::size_t>(capacity_ - 1));
  // (Set before any worker runs: they read it.)
  engaged_ = std::max(1, std::min(started, capacity_));
  engaged_hint_.store(engaged_, std::memory_order_relaxed);
  start_workers(started);
}

void WorkerPool::engage(int threads) {
  // (Called between jobs, from the calling thread: no worker looks at the vectors or
  // takes items now.)
  threads = std::max(1, std::min(threads, capacity_));
  if (threads > static_cast<int>(workers_.size()) + 1) start_workers(threads);
  const MutexLock lock(mutex_);
  engaged_ = threads;
  engaged_hint_.store(threads, std::memory_order_relaxed);
}

void WorkerPool::start_workers(int threads) {
  const int wanted = std::min(threads, capacity_);
  try {
    for (int slot = static_cast<int>(workers_.size()) + 1; slot < wanted; ++slot) {
      starts_.push_back(Start{this, slot});
      workers_.emplace_back(&WorkerPool::worker_main, &starts_.back());
    }
  } catch (const Failure &) {
    stop();
    throw Failure(formatted("the system refused to start %d worker threads", wanted - 1));
  }
}

void WorkerPool::worker_main(void *start) {
  const Start &s = *static_cast<const Start *>(start);
  s.pool->worker_loop(s.slot);
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
    stopping_hint_.store(true, std::memory_order_relaxed);
  }
  work_ready_.notify_all();
  for (Thread &worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
}

void WorkerPool::publish(Job &job) {
  ready_hint_.store(!job.failure.empty() ? 0 : job.prepared - job.next, std::memory_order_relaxed);
}

bool WorkerPool::claim(Job &job, long &item) {
  if (!job.failure.empty() || job.next >= job.prepared) return false;
  item = job.next++;
  ++job.running;
  publish(job);
  return true;
}

void WorkerPool::finish(Job &job, long item, Failures &failure) {
  --job.running;
  ++job.finished;
  if (job.buffers > 0) job.buffer_busy[item % job.buffers] = 0;
  keep_first(job.failure, failure);
  publish(job);
  done_hint_.fetch_add(1, std::memory_order_relaxed);
}

void WorkerPool::worker_loop(int slot) {
#ifdef VARSIFT_TEST_SEAMS
  ++seams::live_workers;
  ++seams::workers_started;
  struct Ended {
    ~Ended() { --seams::live_workers; }
  } ended;
#endif
  for (;;) {
    watch([&] {
      return (ready_hint_.load(std::memory_order_relaxed) > 0 && slot < engaged_hint_.load(std::memory_order_relaxed)) ||
             stopping_hint_.load(std::memory_order_relaxed);
    });
    const MutexLock lock(mutex_);
    while (!(stopping_ || (slot < engaged_ && job_ != nullptr && job_->failure.empty() && job_->next < job_->prepared)))
      work_ready_.wait(mutex_);
    if (stopping_) return;
    Job &job = *job_;
    long item;
    if (!claim(job, item)) continue;
    Failures failure;
    {
      const MutexUnlock released(mutex_);
      try {
        (*job.work)(item, job.buffers > 0 ? static_cast<int>(item % job.buffers) : 0, slot);
      } catch (...) {
        failure.push_back(std::current_exception());
      }
    }
    finish(job, item, failure);
    if (waiting_) item_done_.notify_one();
  }
}

void WorkerPool::pipeline(long count, int buffers, Prepare prepare, FunctionRef<void(long, int, int)> work,
                          InterruptPoll &poll) {
  if (count <= 0) return;
  Job job;
  job.count = count;
  job.buffers = buffers;
  job.work = &work;
  job.prepared = buffers > 0 ? 0 : count;
  job.buffer_busy.assign(buffers > 0 ? buffers : 0, 0);

  const MutexLock lock(mutex_);
  job_ = &job;
  publish(job);
  if (job.prepared > 0) work_ready_.notify_all();
  while (!over(job)) {
    // Preparing comes first, so that the other threads never run dry.
    if (prepare_next(job, prepare, poll)) continue;
    if (work_next(job, poll)) continue;
    wait_for_items(job, poll);
  }
  job_ = nullptr;
  ready_hint_.store(0, std::memory_order_relaxed);
  // (The lock is released as the exception leaves, or on return.)
  if (!job.failure.empty()) std::rethrow_exception(job.failure.front());
}

bool WorkerPool::over(const Job &job) {
  // A failure waits only for the items already running.
  if (!job.failure.empty()) return job.running == 0;
  return job.finished == job.count;
}

// Runs f on the calling thread without the lock; a failure ends the job. A job of
// prepared items (the blocks of a permutation test) tells the poll how far it has come.
template <class F>
void WorkerPool::unlocked(Job &job, InterruptPoll &poll, F &&f) {
  Failures failure;
  const double along = static_cast<double>(job.finished) / static_cast<double>(job.count);
  const bool prepared_items = job.buffers > 0;
  {
    const MutexUnlock released(mutex_);
    try {
      f();
      if (prepared_items) {
        poll.tick(along);
      } else {
        poll.tick();
      }
    } catch (...) {
      failure.push_back(std::current_exception());
    }
  }
  if (!failure.empty() && job.failure.empty()) {
    keep_first(job.failure, failure);
    publish(job);
  }
}

bool WorkerPool::prepare_next(Job &job, Prepare prepare, InterruptPoll &poll) {
  if (!job.failure.empty() || job.prepared >= job.count || job.buffer_busy[job.prepared % job.buffers]) return false;
  const long item = job.prepared;
  const int buffer = static_cast<int>(item % job.buffers);
  job.buffer_busy[buffer] = 1;
  unlocked(job, poll, [&] {
    const Stopwatch timed(counted_share(&CallingThreadShares::preparing));
    prepare(item, buffer);
  });
  if (!job.failure.empty()) {
    job.buffer_busy[buffer] = 0;
    return true;
  }
  ++job.prepared;
  publish(job);
  // (A worker left out of the job, woken, would go back to sleep with the item.)
  if (engaged_ == static_cast<int>(workers_.size()) + 1) {
    work_ready_.notify_one();
  } else {
    work_ready_.notify_all();
  }
  return true;
}

bool WorkerPool::work_next(Job &job, InterruptPoll &poll) {
  long item;
  if (!claim(job, item)) return false;
  const int buffer = job.buffers > 0 ? static_cast<int>(item % job.buffers) : 0;
  unlocked(job, poll, [&] {
    const Stopwatch timed(counted_share(&CallingThreadShares::working));
    (*job.work)(item, buffer, 0);
  });
  Failures none;  // a failure of the work went to the job already
  finish(job, item, none);
  return true;
}

void WorkerPool::wait_for_items(Job &job, InterruptPoll &poll) {
  // Nothing to do here until another thread finishes an item: watch for that a while,
  // then sleep, asking R about interrupts meanwhile.
  const long seen = done_hint_.load(std::memory_order_relaxed);
  {
    const Stopwatch timed(counted_share(&CallingThreadShares::waiting));
    {
      const MutexUnlock released(mutex_);
      watch([&] { return done_hint_.load(std::memory_order_relaxed) != seen; });
    }
    if (done_hint_.load(std::memory_order_relaxed) == seen) {
      waiting_ = true;
      item_done_.wait_for(mutex_, 5);
      waiting_ = false;
    }
  }
  unlocked(job, poll, [] {});
}

void WorkerPool::run(long count, Work work, InterruptPoll &poll) {
  pipeline(
      count, 0, [](long, int) {}, [&](long item, int, int slot) { work(item, slot); }, poll);
}

ThreadScratch::ThreadScratch(int slots, std::size_t doubles_per_slot) : doubles_per_slot_(doubles_per_slot) {
  blocks_.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) blocks_.emplace_back(doubles_per_slot > 0 ? doubles_per_slot : 1);
}

void run_with(WorkerPool &pool, const ThreadScratch &scratch, long count, const WorkerPool::Work &work,
              InterruptPoll &poll) {
  if (scratch.slots() >= pool.started()) {
    pool.run(count, work, poll);
    return;
  }
  for (long item = 0; item < count; ++item) {
    {
      const Stopwatch timed(counted_share(&CallingThreadShares::working));
      work(item, 0);
    }
    poll.tick();
  }
}

}  // namespace varsift
