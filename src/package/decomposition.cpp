// The principal coordinates of a dissimilarity response: the eigen decomposition of
// its Gower-centred matrix, for the R package.
//
// The decomposition of an n x n matrix is one LAPACK call that cannot stop part way
// (for n = 3000 it runs for tens of seconds), so it runs on a thread of its own while
// the calling thread asks R about interrupts. On an interrupt the calling thread leaves
// at once: the decomposition's thread owns every table it touches and goes on to its
// end in the background, then frees them; nothing of R's is read or written from it.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "decomposition.h"

#include <R.h>

#include <R_ext/Lapack.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <memory>
#include <string>

#include "containers.h"
#include "host.h"
#include "sync.h"

#ifndef FCONE
#define FCONE
#endif

namespace varsift {
namespace {

// What the decomposition's thread works on and hands back. Shared by both threads, so
// that it lives as long as the longer of them: each holds one of its owners' count, and
// the last one to let go deletes it.
struct Decomposition {
  std::atomic<int> owners{1};
  int n = 0;
  Vector<double> matrix;   // n x n, column after column; LAPACK overwrites it
  Vector<double> values;   // ascending
  Vector<double> vectors;  // n x n, column after column
  int info = 0;
  bool failed_memory = false;
  bool done = false;
  Mutex mutex;
  Condition finished;
};

// One owner's hold on a job.
class JobHold {
 public:
  explicit JobHold(Decomposition *job) : job_(job) {}
  ~JobHold() {
    if (job_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete job_;
  }
  JobHold(const JobHold &) = delete;
  JobHold &operator=(const JobHold &) = delete;
  Decomposition *operator->() const { return job_; }
  Decomposition &operator*() const { return *job_; }

 private:
  Decomposition *job_;
};

// The eigenvalues and eigenvectors of the symmetric matrix, its lower triangle read,
// as R's eigen(symmetric = TRUE) asks LAPACK for them.
void decompose(Decomposition &job) {
  int n = job.n;
  try {
    job.values.assign(static_cast<std::size_t>(n), 0.0);
    job.vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    Vector<int> support(2 * static_cast<std::size_t>(n));
    int found = 0, info = 0, lwork = -1, liwork = -1, iwork_query = 0;
    double work_query = 0, unused = 0, abstol = 0;
    const int unused_index = 0;
    F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                     &found, job.values.data(), job.vectors.data(), &n, support.data(), &work_query, &lwork,
                     &iwork_query, &liwork, &info FCONE FCONE FCONE);
    lwork = static_cast<int>(work_query);
    liwork = iwork_query;
    Vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    Vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                     &found, job.values.data(), job.vectors.data(), &n, support.data(), work.data(), &lwork,
                     iwork.data(), &liwork, &info FCONE FCONE FCONE);
    job.info = info;
  } catch (const std::bad_alloc &) {
    job.failed_memory = true;
  }
  // The matrix is spent: its memory goes back before the axes are copied out.
  Vector<double>().swap(job.matrix);
}

// Runs the decomposition on its own thread and waits for it, asking R about interrupts
// ten times a second; on one the thread is left to finish alone. Where no thread can be
// started it runs here, without that question.
// The decomposition's thread: it holds its own reference to the job, which it drops
// when done.
void decomposition_thread(void *held) {
  const JobHold job(static_cast<Decomposition *>(held));
  decompose(*job);
  const MutexLock lock(job->mutex);
  job->done = true;
  job->finished.notify_all();
}

void decompose_interruptibly(const JobHold &job) {
  std::unique_ptr<Thread> worker;
  job->owners.fetch_add(1, std::memory_order_relaxed);  // the thread's hold
  try {
    worker = std::make_unique<Thread>(decomposition_thread, &*job);
  } catch (...) {
    job->owners.fetch_sub(1, std::memory_order_relaxed);  // no thread holds it
    decompose(*job);
    return;
  }
  for (;;) {
    {
      const MutexLock lock(job->mutex);
      if (!job->done) job->finished.wait_for(job->mutex, 100);
      if (job->done) break;
    }
    if (host::condition_pending()) {
      worker->detach();
      throw PendingCondition();
    }
  }
  worker->join();
}

}  // namespace

int gower_axes(const double *dissimilarities, int n, double scale, double added_square, double added_linear,
               double *values, double *axes) {
  const JobHold job(new Decomposition);
  job->n = n;
  job->matrix.assign(static_cast<std::size_t>(n) * n, 0.0);
  double *a = job->matrix.data();
  const std::size_t size = static_cast<std::size_t>(n);
  // -d'^2 / 2 of d' = d / scale + added_linear, with d'^2 + 2 added_square, off the
  // diagonal. R's dist holds the lower triangle column after column.
  std::size_t cell = 0;
  for (std::size_t c = 0; c < size; ++c)
    for (std::size_t r = c + 1; r < size; ++r) {
      const double d = dissimilarities[cell++] / scale + added_linear;
      const double v = -(d * d + 2 * added_square) / 2;
      a[c * size + r] = v;
      a[r * size + c] = v;
    }
  // Gower's centring: minus the row and column means, plus the grand mean.
  Vector<double> means(size, 0.0);
  double grand = 0;
  for (std::size_t c = 0; c < size; ++c) {
    double sum = 0;
    for (std::size_t r = 0; r < size; ++r) sum += a[c * size + r];
    means[c] = sum / n;
    grand += means[c];
  }
  grand /= n;
  for (std::size_t c = 0; c < size; ++c)
    for (std::size_t r = 0; r < size; ++r) a[c * size + r] = a[c * size + r] - (means[r] + means[c]) + grand;
  Vector<double>().swap(means);

  decompose_interruptibly(job);
  if (job->failed_memory) throw std::bad_alloc();
  if (job->info != 0)
    throw Failure(formatted("the eigen decomposition failed (LAPACK dsyevr INFO = %d)", job->info));

  // Decreasing, as eigen() gives them; the axes of the eigenvalues above n eps of the
  // largest in size, each vector times the root of its value and the scale.
  std::reverse_copy(job->values.begin(), job->values.end(), values);
  double largest = 0;
  for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(values[k]));
  const double tolerance = n * std::numeric_limits<double>::epsilon() * largest;
  int kept = 0;
  while (kept < n && values[kept] > tolerance) ++kept;
  for (int k = 0; k < kept; ++k) {
    const double factor = std::sqrt(values[k]) * scale;
    const double *vector = job->vectors.data() + static_cast<std::size_t>(n - 1 - k) * size;
    double *axis = axes + static_cast<std::size_t>(k) * size;
    for (std::size_t r = 0; r < size; ++r) axis[r] = vector[r] * factor;
  }
  return kept;
}

}  // namespace varsift
