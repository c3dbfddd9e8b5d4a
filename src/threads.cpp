// The worker pool.
#include "threads.h"

#include <string>
#include <system_error>

#include "host.h"

namespace varsift {

void InterruptPoll::check() {
  if (host::interrupt_requested()) throw Failure("interrupted by the user");
}

// One call of run() or pipeline(): the items handed out so far and how they ended.
// Every field is read and written with the pool's mutex held.
struct WorkerPool::Job {
  long count = 0;
  int buffers = 0;  // 0: items need no preparation and no buffer
  const std::function<void(long, int, int)> *work = nullptr;
  long prepared = 0;  // items [0, prepared) may run
  long next = 0;      // the next item to hand out
  long running = 0;   // handed out and not yet finished
  long finished = 0;
  std::vector<char> buffer_busy;  // prepared and its item not finished
  std::exception_ptr failure;     // the first one
};

WorkerPool::WorkerPool(int threads) {
  try {
    for (int slot = 1; slot < threads; ++slot) workers_.emplace_back(&WorkerPool::worker_loop, this, slot);
  } catch (const std::system_error &) {
    stop();
    throw Failure("the system refused to start " + std::to_string(threads - 1) + " worker threads");
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &worker : workers_)
    if (worker.joinable()) worker.join();
  workers_.clear();
}

bool WorkerPool::claim(Job &job, long &item) {
  if (job.failure || job.next >= job.prepared) return false;
  item = job.next++;
  ++job.running;
  return true;
}

void WorkerPool::finish(Job &job, long item, std::exception_ptr failure) {
  --job.running;
  ++job.finished;
  if (job.buffers > 0) job.buffer_busy[item % job.buffers] = 0;
  if (failure && !job.failure) job.failure = failure;
}

void WorkerPool::worker_loop(int slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || (job_ != nullptr && !job_->failure && job_->next < job_->prepared); });
    if (stopping_) return;
    Job &job = *job_;
    long item;
    if (!claim(job, item)) continue;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job.work)(item, job.buffers > 0 ? static_cast<int>(item % job.buffers) : 0, slot);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    finish(job, item, failure);
    item_done_.notify_one();
  }
}

void WorkerPool::pipeline(long count, int buffers, const Prepare &prepare,
                          const std::function<void(long, int, int)> &work, InterruptPoll &poll) {
  if (count <= 0) return;
  Job job;
  job.count = count;
  job.buffers = buffers;
  job.work = &work;
  job.prepared = buffers > 0 ? 0 : count;
  job.buffer_busy.assign(buffers > 0 ? buffers : 0, 0);

  // Runs f on the calling thread without the lock; a failure ends the job.
  std::unique_lock<std::mutex> lock(mutex_);
  const auto unlocked = [&](auto &&f) {
    lock.unlock();
    std::exception_ptr failure;
    try {
      f();
      poll.tick();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !job.failure) job.failure = failure;
  };
  job_ = &job;
  if (job.prepared > 0) work_ready_.notify_all();

  for (;;) {
    if (job.failure) {
      if (job.running == 0) break;
    } else if (job.finished == count) {
      break;
    }
    // Preparing comes first, so that the other threads never run dry.
    if (!job.failure && job.prepared < count && !job.buffer_busy[job.prepared % buffers]) {
      const long item = job.prepared;
      job.buffer_busy[item % buffers] = 1;
      unlocked([&] { prepare(item, static_cast<int>(item % buffers)); });
      if (job.failure) {
        job.buffer_busy[item % buffers] = 0;
        continue;
      }
      ++job.prepared;
      work_ready_.notify_one();
      continue;
    }
    long item;
    if (claim(job, item)) {
      unlocked([&] { work(item, buffers > 0 ? static_cast<int>(item % buffers) : 0, 0); });
      finish(job, item, nullptr);
      continue;
    }
    // Nothing to do here until another thread finishes an item; ask R meanwhile.
    item_done_.wait_for(lock, std::chrono::milliseconds(5));
    unlocked([] {});
  }
  job_ = nullptr;
  const std::exception_ptr failure = job.failure;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::run(long count, const Work &work, InterruptPoll &poll) {
  pipeline(
      count, 0, [](long, int) {}, [&](long item, int, int slot) { work(item, slot); }, poll);
}

}  // namespace varsift
