// The eigen decompositions of Gower-centred matrices, for the R package: the principal
// coordinates of a dissimilarity response, and the decomposition that the spatial
// eigenvector maps share with them.
//
// The decomposition of an n x n matrix is LAPACK's work (for n = 3000 it runs for
// seconds to tens of seconds), so it runs on a thread of its own while the calling
// thread asks R about interrupts. On an interrupt the calling thread asks it to stop
// and waits for it: the thread ends at its next boundary between LAPACK calls (or
// blocks of the package's own), so that when the call returns to R no thread of it is
// left running and none of its tables is held. A single LAPACK call cannot stop part
// way: the interrupt waits for the one in progress. Nothing of R's is read or written
// from that thread.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "decomposition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "containers.h"
#include "host.h"
#include "lapack.h"
#include "sync.h"
#include "threads.h"

namespace varsift {
namespace {

// What the decomposition's thread works on and hands back. The calling thread owns it
// and reads it once the thread has ended.
struct Decomposition {
  int n = 0;
  Eigenvectors which = Eigenvectors::kAll;
  Vector<double> matrix;  // n x n, column after column; LAPACK overwrites it
  SymmetricEigen result;
  // For the eigenvectors above rounding: the reflectors' scalars of the reduction to
  // tridiagonal form and the triangular factors of their blocks (block_factors()), with
  // which the calling thread rotates the vectors back (the reflectors stay in `matrix`).
  Vector<double> scalars, factors;
  int info = 0;
  const char *routine = "";  // the LAPACK routine that failed
  bool failed_memory = false;
  // Set by the calling thread when R has a condition for the call: the decomposition
  // ends at its next boundary, its result unused.
  std::atomic<bool> stop{false};
  bool done = false;
  Mutex mutex;
  Condition finished;

  bool stopping() const { return stop.load(std::memory_order_relaxed); }
};

// A LAPACK workspace size from its query's answer.
int workspace_size(double answer) { return std::max(static_cast<int>(answer), 1); }

// Every eigenvalue and eigenvector of the symmetric matrix, its lower triangle read, as
// R's eigen(symmetric = TRUE) asks LAPACK for them.
void decompose_all(Decomposition &job) {
  int n = job.n;
  job.result.values.assign(static_cast<std::size_t>(n), 0.0);
  job.result.vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
  Vector<int> support(2 * static_cast<std::size_t>(n));
  int found = 0, info = 0, lwork = -1, liwork = -1, iwork_query = 0;
  double work_query = 0, unused = 0, abstol = 0;
  const int unused_index = 0;
  F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                   &found, job.result.values.data(), job.result.vectors.data(), &n, support.data(), &work_query,
                   &lwork, &iwork_query, &liwork, &info FCONE FCONE FCONE);
  lwork = workspace_size(work_query);
  liwork = std::max(iwork_query, 1);
  Vector<double> work(static_cast<std::size_t>(lwork));
  Vector<int> iwork(static_cast<std::size_t>(liwork));
  F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                   &found, job.result.values.data(), job.result.vectors.data(), &n, support.data(), work.data(),
                   &lwork, iwork.data(), &liwork, &info FCONE FCONE FCONE);
  job.info = info;
  job.routine = "dsyevr";
  job.result.count = n;
  // The matrix is spent: its memory goes back before the results are copied out.
  Vector<double>().swap(job.matrix);
}

// Reflectors per block of the back transformation, and eigenvectors per item of it: fixed
// counts, so that what each vector goes through does not depend on the threads.
constexpr int kReflectorBlock = 32;
constexpr int kRotatedColumns = 32;

// The triangular factor T of each block of kReflectorBlock reflectors of dsytrd's lower
// reduction, so that the block's product is I - V T V' (LAPACK's compact WY form, as
// dormtr builds it through dormqr). Reflector i (0-based) acts on rows i + 1 .. n - 1
// and is stored below the subdiagonal of column i. dlarft runs here, one block after
// the other, as it may write to the reflectors while it reads them.
void block_factors(Decomposition &job) {
  int n = job.n, ldt = kReflectorBlock;
  const int reflectors = n - 1;
  const int blocks = (reflectors + kReflectorBlock - 1) / kReflectorBlock;
  job.factors.assign(static_cast<std::size_t>(blocks) * kReflectorBlock * kReflectorBlock, 0.0);
  for (int b = 0; b < blocks && !job.stopping(); ++b) {
    const std::size_t first = static_cast<std::size_t>(b) * kReflectorBlock;
    int rows = reflectors - static_cast<int>(first), width = std::min(kReflectorBlock, rows);
    F77_CALL(dlarft)("F", "C", &rows, &width, job.matrix.data() + 1 + first + first * n, &n,
                     job.scalars.data() + first, job.factors.data() + first * kReflectorBlock, &ldt FCONE FCONE);
  }
}

// Rotates the eigenvectors of the tridiagonal matrix (n x count, column after column)
// back, z = Q z, block after block of reflectors from the last, as dormtr does, but in
// items of kRotatedColumns vectors on the pool's threads: each item reads the reflectors
// and their factors only (dlarfb), and the calling thread asks about interrupts between
// blocks.
void rotate_back(const double *reflected, const double *factors, double *vectors, int n, int count, int threads,
                 InterruptPoll &poll) {
  const int reflectors = n - 1;
  if (reflectors < 1 || count < 1) return;
  const int blocks = (reflectors + kReflectorBlock - 1) / kReflectorBlock;
  const long items = (count + kRotatedColumns - 1) / kRotatedColumns;
  WorkerPool pool(threads_worth(threads, {Phase{2.0 * n * n * count, items}}));
  Vector<double> scratch(static_cast<std::size_t>(pool.threads()) * kRotatedColumns * kReflectorBlock);
  pool.run(items, [&](long item, int slot) {
    const int first = static_cast<int>(item) * kRotatedColumns;
    int columns = std::min(kRotatedColumns, count - first), lda = n, ldt = kReflectorBlock, ldwork = columns;
    double *z = vectors + static_cast<std::size_t>(first) * n;
    double *work = scratch.data() + static_cast<std::size_t>(slot) * kRotatedColumns * kReflectorBlock;
    for (int b = blocks - 1; b >= 0; --b) {
      const std::size_t start = static_cast<std::size_t>(b) * kReflectorBlock;
      int rows = reflectors - static_cast<int>(start), width = std::min(kReflectorBlock, rows);
      F77_CALL(dlarfb)("L", "N", "F", "C", &rows, &columns, &width, reflected + 1 + start + start * n, &lda,
                       factors + start * kReflectorBlock, &ldt, z + 1 + start, &lda, work, &ldwork
                       FCONE FCONE FCONE FCONE);
      // (An item of a large matrix takes long: the calling thread, slot 0, asks between
      // its blocks.)
      if (slot == 0) poll.tick();
    }
  }, poll);
}

// The eigenvalues of the symmetric matrix, and the eigenvectors of those above rounding
// only, by the steps dsyevr takes for all of them: the reduction to tridiagonal form
// (dsytrd), the eigenvalues of the tridiagonal matrix (dsterf, which gives the
// tolerance), the eigenvectors of the kept ones by MRRR (dstemr), and the factors of
// their back transformation, which decompose_symmetric() then applies on the calling
// thread's pool (rotate_back()); its cost grows with the vectors kept. (dsyevr's own
// range of values goes through bisection and inverse iteration instead, which must
// orthogonalise the vectors of every cluster of eigenvalues, and the spectra of
// Gower-centred matrices are dense near zero.)
void decompose_above_rounding(Decomposition &job) {
  int n = job.n, info = 0;
  const std::size_t size = static_cast<std::size_t>(n);
  double *a = job.matrix.data();
  Vector<double> diagonal(size), off_diagonal(size, 0.0);
  job.scalars.assign(std::max<std::size_t>(size, 1), 0.0);
  int lwork = -1;
  double work_query = 0;
  F77_CALL(dsytrd)("L", &n, a, &n, diagonal.data(), off_diagonal.data(), job.scalars.data(), &work_query, &lwork,
                   &info FCONE);
  lwork = workspace_size(work_query);
  Vector<double> work(static_cast<std::size_t>(lwork));
  F77_CALL(dsytrd)("L", &n, a, &n, diagonal.data(), off_diagonal.data(), job.scalars.data(), work.data(), &lwork,
                   &info FCONE);
  if (info != 0) {
    job.info = info;
    job.routine = "dsytrd";
    return;
  }
  if (job.stopping()) return;
  Vector<double>().swap(work);

  // dsterf overwrites what it reads: it gets copies.
  job.result.values.assign(diagonal.begin(), diagonal.end());
  Vector<double> squares(off_diagonal);
  F77_CALL(dsterf)(&n, job.result.values.data(), squares.data(), &info);
  if (info != 0) {
    job.info = info;
    job.routine = "dsterf";
    return;
  }
  if (job.stopping()) return;
  Vector<double>().swap(squares);
  const double tolerance = rounding_tolerance(job.result.values.data(), n);
  int count = 0;
  while (count < n && job.result.values[size - 1 - static_cast<std::size_t>(count)] > tolerance) ++count;
  job.result.count = count;
  if (count == 0) return;

  // The eigenvectors of the `count` largest eigenvalues of the tridiagonal matrix, by
  // their indices, so that exactly those dsterf counted are computed.
  int lowest = n - count + 1, highest = n, found = 0, tryrac = 1, liwork = -1, iwork_query = 0;
  const double unused = 0;
  Vector<double> values(size);  // dstemr takes room for all n, of which it fills `count`
  job.result.vectors.assign(size * count, 0.0);
  Vector<int> support(2 * static_cast<std::size_t>(count));
  lwork = -1;
  F77_CALL(dstemr)("V", "I", &n, diagonal.data(), off_diagonal.data(), &unused, &unused, &lowest, &highest, &found,
                   values.data(), job.result.vectors.data(), &n, &count, support.data(), &tryrac, &work_query, &lwork,
                   &iwork_query, &liwork, &info FCONE FCONE);
  lwork = workspace_size(work_query);
  liwork = std::max(iwork_query, 1);
  work.assign(static_cast<std::size_t>(lwork), 0.0);
  Vector<int> iwork(static_cast<std::size_t>(liwork));
  F77_CALL(dstemr)("V", "I", &n, diagonal.data(), off_diagonal.data(), &unused, &unused, &lowest, &highest, &found,
                   values.data(), job.result.vectors.data(), &n, &count, support.data(), &tryrac, work.data(), &lwork,
                   iwork.data(), &liwork, &info FCONE FCONE);
  if (info != 0 || found != count) {
    job.info = info != 0 ? info : -1;
    job.routine = "dstemr";
    return;
  }
  if (job.stopping()) return;
  // The values that go with the vectors stand for dsterf's of the same indices.
  std::copy(values.begin(), values.begin() + count, job.result.values.end() - count);

  block_factors(job);
}

void decompose(Decomposition &job) {
  try {
    if (job.which == Eigenvectors::kAll)
      decompose_all(job);
    else
      decompose_above_rounding(job);
  } catch (const std::bad_alloc &) {
    job.failed_memory = true;
  }
}

void decomposition_thread(void *job_pointer) {
  Decomposition &job = *static_cast<Decomposition *>(job_pointer);
  decompose(job);
  const MutexLock lock(job.mutex);
  job.done = true;
  job.finished.notify_all();
}

// The decomposition's thread, asked to stop and joined on every way out, so that no
// thread of the call outlives it.
class DecompositionThread {
 public:
  explicit DecompositionThread(Decomposition &job) : job_(job), thread_(decomposition_thread, &job) {}
  // (Thread's destructor then joins it.)
  ~DecompositionThread() { job_.stop.store(true, std::memory_order_relaxed); }
  DecompositionThread(const DecompositionThread &) = delete;
  DecompositionThread &operator=(const DecompositionThread &) = delete;

 private:
  Decomposition &job_;
  Thread thread_;
};

// Runs the decomposition on its own thread and waits for it, asking R about interrupts
// ten times a second. On one the thread is asked to stop, waited for, and the interrupt
// thrown. Where no thread can be started it runs here, without that question.
void decompose_interruptibly(Decomposition &job) {
  std::unique_ptr<DecompositionThread> worker;
  try {
    worker = std::make_unique<DecompositionThread>(job);
  } catch (const Failure &) {
    decompose(job);
    return;
  }
  for (;;) {
    {
      const MutexLock lock(job.mutex);
      if (!job.done) job.finished.wait_for(job.mutex, 100);
      if (job.done) break;
    }
    if (host::condition_pending()) {
      worker.reset();  // stopped and joined
      throw PendingCondition();
    }
  }
}

}  // namespace

void gower_centre(double *a, int n, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  Vector<double> means(size, 0.0);
  double grand = 0;
  for (std::size_t c = 0; c < size; ++c) {
    double sum = 0;
    for (std::size_t r = 0; r < size; ++r) sum += a[c * size + r];
    means[c] = sum / n;
    grand += means[c];
    poll.tick();
  }
  grand /= n;
  for (std::size_t c = 0; c < size; ++c) {
    for (std::size_t r = 0; r < size; ++r) a[c * size + r] = a[c * size + r] - (means[r] + means[c]) + grand;
    poll.tick();
  }
}

double rounding_tolerance(const double *values, int n) {
  double largest = 0;
  for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(values[k]));
  return n * std::numeric_limits<double>::epsilon() * largest;
}

int negative_beyond_rounding(const double *values, int n) {
  const double tolerance = rounding_tolerance(values, n);
  int count = 0;
  for (int k = 0; k < n; ++k) count += values[k] < -tolerance;
  return count;
}

SymmetricEigen decompose_symmetric(Vector<double> &&matrix, int n, Eigenvectors which, int threads,
                                   InterruptPoll &poll) {
  const std::unique_ptr<Decomposition> job = std::make_unique<Decomposition>();
  job->n = n;
  job->which = which;
  job->matrix.swap(matrix);
  Vector<double>().swap(matrix);
  decompose_interruptibly(*job);
  if (job->failed_memory) throw std::bad_alloc();
  if (job->info != 0)
    throw Failure(formatted("the eigen decomposition failed (LAPACK %s INFO = %d)", job->routine, job->info));
  // The thread has ended (or never started): the result is this thread's alone.
  SymmetricEigen result;
  result.values.swap(job->result.values);
  result.vectors.swap(job->result.vectors);
  result.count = job->result.count;
  if (which == Eigenvectors::kAboveRounding) {
    Vector<double> reflected, factors;
    reflected.swap(job->matrix);
    factors.swap(job->factors);
    rotate_back(reflected.data(), factors.data(), result.vectors.data(), n, result.count, threads, poll);
  }
  return result;
}

int gower_axes(const double *dissimilarities, int n, double scale, double added_square, double added_linear,
               double *values, double *axes, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  Vector<double> matrix(size * n, 0.0);
  double *a = matrix.data();
  // -d'^2 / 2 of d' = d / scale + added_linear, with d'^2 + 2 added_square, off the
  // diagonal. R's dist holds the lower triangle column after column.
  std::size_t cell = 0;
  for (std::size_t c = 0; c < size; ++c) {
    for (std::size_t r = c + 1; r < size; ++r) {
      const double d = dissimilarities[cell++] / scale + added_linear;
      const double v = -(d * d + 2 * added_square) / 2;
      a[c * size + r] = v;
      a[r * size + c] = v;
    }
    poll.tick();
  }
  gower_centre(a, n, poll);
  const SymmetricEigen eigen = decompose_symmetric(std::move(matrix), n, Eigenvectors::kAll, 1, poll);

  // Decreasing, as eigen() gives them; the axes of the eigenvalues above rounding, each
  // vector times the root of its value and the scale.
  std::reverse_copy(eigen.values.begin(), eigen.values.end(), values);
  const double tolerance = rounding_tolerance(values, n);
  int kept = 0;
  while (kept < n && values[kept] > tolerance) ++kept;
  for (int k = 0; k < kept; ++k) {
    const double factor = std::sqrt(values[k]) * scale;
    const double *vector = eigen.vectors.data() + static_cast<std::size_t>(n - 1 - k) * size;
    double *axis = axes + static_cast<std::size_t>(k) * size;
    for (std::size_t r = 0; r < size; ++r) axis[r] = vector[r] * factor;
  }
  return kept;
}

}  // namespace varsift
