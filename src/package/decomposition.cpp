// The eigen decompositions of Gower-centred matrices, for the R package: the principal
// coordinates of a dissimilarity response, and the decomposition that the spatial
// eigenvector maps share with them.
//
// The decomposition of an n x n matrix is long work (for n = 3000 it runs for seconds to
// tens of seconds), and its LAPACK calls run on a thread of their own while the calling
// thread asks R about interrupts. On an interrupt the calling thread asks it to stop
// and waits for it: the thread ends at its next boundary between LAPACK calls, so that
// when the call returns to R no thread of it is left running and none of its tables is
// held. A single LAPACK call cannot stop part way: the interrupt waits for the one in
// progress. Nothing of R's is read or written from that thread. The package's own
// reduction to tridiagonal form and back transformation (for the eigenvector maps) run
// on the calling thread and a pool instead, which stop between their items.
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
#include "lanes.h"
#include "lapack.h"
#include "products.h"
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
  // For the eigenvectors above rounding: the tridiagonal matrix that the calling thread
  // reduced the matrix to, which the decomposition overwrites.
  Vector<double> diagonal, off_diagonal;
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

// Every eigenpair of the tridiagonal matrix by MRRR (dstemr), of which the eigenvectors
// of the eigenvalues above rounding are kept, for decompose_symmetric(), which has
// reduced the matrix itself and then rotates these vectors back. (Its range of all
// eigenvalues finds them by dqds, a few passes over the matrix each, where a range of
// indices finds each by bisection, and the eigenvectors cost a few passes each: with
// more than a few kept, all of them take less time than the kept ones alone. dsyevr's
// own range goes through bisection and inverse iteration, which must orthogonalise the
// vectors of every cluster of eigenvalues, and the spectra of Gower-centred matrices are
// dense near zero.)
void decompose_tridiagonal(Decomposition &job) {
  int n = job.n, info = 0, found = 0, tryrac = 1, lwork = -1, liwork = -1, iwork_query = 0;
  const std::size_t size = static_cast<std::size_t>(n);
  const int unused_index = 0;
  const double unused = 0;
  double work_query = 0;
  job.result.values.assign(size, 0.0);
  Vector<double> vectors(size * size);
  Vector<int> support(2 * size);
  F77_CALL(dstemr)("V", "A", &n, job.diagonal.data(), job.off_diagonal.data(), &unused, &unused, &unused_index,
                   &unused_index, &found, job.result.values.data(), vectors.data(), &n, &n, support.data(), &tryrac,
                   &work_query, &lwork, &iwork_query, &liwork, &info FCONE FCONE);
  lwork = workspace_size(work_query);
  liwork = std::max(iwork_query, 1);
  Vector<double> work(static_cast<std::size_t>(lwork));
  Vector<int> iwork(static_cast<std::size_t>(liwork));
  F77_CALL(dstemr)("V", "A", &n, job.diagonal.data(), job.off_diagonal.data(), &unused, &unused, &unused_index,
                   &unused_index, &found, job.result.values.data(), vectors.data(), &n, &n, support.data(), &tryrac,
                   work.data(), &lwork, iwork.data(), &liwork, &info FCONE FCONE);
  if (info != 0 || found != n) {
    job.info = info != 0 ? info : -1;
    job.routine = "dstemr";
    return;
  }
  const double tolerance = rounding_tolerance(job.result.values.data(), n);
  int count = 0;
  while (count < n && job.result.values[size - 1 - static_cast<std::size_t>(count)] > tolerance) ++count;
  job.result.count = count;
  job.result.vectors.assign(vectors.end() - static_cast<std::ptrdiff_t>(size) * count, vectors.end());
}

// ------------------------------------------------ the reduction to tridiagonal form
//
// The package's own blocked reduction, Q'AQ = T with Q = H(0) H(1) ... H(n - 2), as
// LAPACK's dsytrd("L") goes (the panels of dlatrd, then a rank-2b update of what is left),
// but with its products on the pool's threads: the product of the trailing matrix with
// each reflector in items of fixed rows, the update of the trailing matrix and the back
// transformation on the library's exact products. Every cell is summed in an order that
// the sizes alone fix, so the doubles never depend on the threads.

// Reflectors per panel of the reduction, and per block of the back transformation.
constexpr int kPanel = 32;
constexpr int kBlock = 64;
// Columns per item of the product of the trailing matrix with a reflector.
constexpr int kProductColumns = 64;
// The most threads of the reduction: each of its products with a reflector takes tens of
// microseconds, and beyond eight threads the waits for the slowest (on a machine shared
// with other work, for a thread the system has put aside) cost more than the others gain.
constexpr int kMostThreads = 8;

// The part of y = S v that columns first .. last - 1 give, for S the symmetric trailing
// matrix of order m whose corner is `s` (column after column, `lda` apart; its lower
// triangle read, for the reduction updates no other), into `part` (rows first .. m - 1).
// Each column is read once, from its diagonal down, for both of its uses: its cells
// below the diagonal times v[c] go to the rows below (in ascending order of c), and its
// cells times v go to row c in eight interleaved partial sums (eight independent
// additions at a time), combined in a fixed tree and added last. The lanes only hold
// rows or partial sums side by side: each is the double of the same plain loop on
// either instruction set.
struct TrailingColumns {
  VARSIFT_INLINE void operator()(const double *s, std::size_t lda, int m, const double *v, double *part, int first,
                                 int last) const {
    std::fill(part + first, part + m, 0.0);
    for (int c = first; c < last; ++c) {
      const double *column = s + static_cast<std::size_t>(c) * lda, vc = v[c];
      Lanes coefficient, low{}, high{};
      broadcast(coefficient, vc);
      double head = column[c] * vc;
      int r = c + 1;
      for (; r < m && (r - c - 1) % 8 != 0; ++r) {
        part[r] += column[r] * vc;
        head += column[r] * v[r];
      }
      for (; r + 8 <= m; r += 8) {
        Lanes cells, values, sums;
        load_lanes(cells, column + r);
        load_lanes(values, v + r);
        load_lanes(sums, part + r);
        sums += cells * coefficient;
        low += cells * values;
        store_lanes(part + r, sums);
        load_lanes(cells, column + r + 4);
        load_lanes(values, v + r + 4);
        load_lanes(sums, part + r + 4);
        sums += cells * coefficient;
        high += cells * values;
        store_lanes(part + r + 4, sums);
      }
      double tail = 0;
      for (; r < m; ++r) {
        part[r] += column[r] * vc;
        tail += column[r] * v[r];
      }
      const double lows = (low[0] + low[1]) + (low[2] + low[3]), highs = (high[0] + high[1]) + (high[2] + high[3]);
      part[c] += ((head + lows) + highs) + tail;
    }
  }
};

// y (m values) = S v: the columns in items of kProductColumns, each item's part of y in a
// row of `parts` (m values each), summed into y in item order.
void trailing_product(const double *s, std::size_t lda, int m, const double *v, double *y, double *parts,
                      WorkerPool &pool, InterruptPoll &poll) {
  const long items = (m + kProductColumns - 1) / kProductColumns;
  const std::size_t length = static_cast<std::size_t>(m);
  pool.run(items, [&](long item, int) {
    const int first = static_cast<int>(item) * kProductColumns;
    run(TrailingColumns{}, s, lda, m, v, parts + static_cast<std::size_t>(item) * length, first,
        std::min(m, first + kProductColumns));
  }, poll);
  std::fill(y, y + m, 0.0);
  for (long item = 0; item < items; ++item) {
    const double *part = parts + static_cast<std::size_t>(item) * length;
    for (int i = static_cast<int>(item) * kProductColumns; i < m; ++i) y[i] += part[i];
  }
}

// Reduces the symmetric n x n matrix `a` (column after column, lower triangle read) to
// its tridiagonal form: `diagonal` (n), `off_diagonal` (n - 1) and the reflectors,
// H(j) = I - scalars[j] v v' with v in column j from row j + 1 (its leading 1 written
// there) and zero above.
void reduce_to_tridiagonal(double *a, int n, double *diagonal, double *off_diagonal, double *scalars,
                           WorkerPool &pool, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  // The panel's reflectors V and their partners W (the corrections of dlatrd), each
  // column n long, zero above its reflector.
  Vector<double> panel(2 * kPanel * size), product(size), both(4 * kPanel * size),
      parts(static_cast<std::size_t>((n + kProductColumns - 1) / kProductColumns) * size);
  double *vs = panel.data(), *ws = vs + kPanel * size;
  for (int k = 0; k + 1 < n; k += kPanel) {
    const int width = std::min(kPanel, n - 1 - k);
    std::fill(panel.begin(), panel.end(), 0.0);
    for (int i = 0; i < width; ++i) {
      const int j = k + i, below = n - j - 1;
      double *column = a + static_cast<std::size_t>(j) * size;
      // Column j brought up to date with the panel's reflectors before it.
      for (int p = 0; p < i; ++p) {
        const double *vp = vs + p * size, *wp = ws + p * size, wj = wp[j], vj = vp[j];
        for (int r = j; r < n; ++r) {
          column[r] -= vp[r] * wj;
          column[r] -= wp[r] * vj;
        }
      }
      diagonal[j] = column[j];
      double beta = column[j + 1], tau = 0;
      const int tail = below - 1, one = 1;
      F77_CALL(dlarfg)(&below, &beta, column + j + 1 + (tail > 0 ? 1 : 0), &one, &tau);
      off_diagonal[j] = beta;
      column[j + 1] = 1;
      scalars[j] = tau;
      double *v = vs + i * size, *w = ws + i * size;
      std::copy(column + j + 1, column + n, v + j + 1);
      trailing_product(a + static_cast<std::size_t>(j + 1) * size + j + 1, size, below, v + j + 1, product.data(),
                       parts.data(), pool, poll);
      // w = tau (S v - V (W'v) - W (V'v)), then w - tau (w'v) / 2 v.
      double with_w[kPanel], with_v[kPanel];
      for (int p = 0; p < i; ++p) {
        const double *vp = vs + p * size, *wp = ws + p * size;
        double sw = 0, sv = 0;
        for (int r = j + 1; r < n; ++r) {
          sw += wp[r] * v[r];
          sv += vp[r] * v[r];
        }
        with_w[p] = sw;
        with_v[p] = sv;
      }
      double dot = 0;
      for (int r = j + 1; r < n; ++r) {
        double t = product[static_cast<std::size_t>(r - j - 1)];
        for (int p = 0; p < i; ++p) t -= vs[p * size + r] * with_w[p];
        for (int p = 0; p < i; ++p) t -= ws[p * size + r] * with_v[p];
        w[r] = tau * t;
        dot += w[r] * v[r];
      }
      const double shift = -0.5 * tau * dot;
      for (int r = j + 1; r < n; ++r) w[r] += shift * v[r];
      poll.tick();
    }
    // What is left, from row and column k + width: minus V W' + W V', one product of
    // inner size 2 width over its lower triangle.
    const int t = k + width, m = n - t;
    if (m > 0) {
      double *left = both.data(), *right = left + 2 * width * static_cast<std::size_t>(m);
      for (int p = 0; p < width; ++p) {
        const double *vp = vs + p * size + t, *wp = ws + p * size + t;
        std::copy(vp, vp + m, left + static_cast<std::size_t>(p) * m);
        std::copy(wp, wp + m, left + static_cast<std::size_t>(width + p) * m);
        std::copy(wp, wp + m, right + static_cast<std::size_t>(p) * m);
        std::copy(vp, vp + m, right + static_cast<std::size_t>(width + p) * m);
      }
      const RowTable l{left, 2 * width, m}, r{right, 2 * width, m};
      // Row i of C is column t + i of a: its cells on and after the diagonal are the
      // lower triangle.
      cross_rows_into(l, r, nullptr, true, true, a + static_cast<std::size_t>(t) * size + t, size, &pool, &poll);
    }
  }
  diagonal[n - 1] = a[(size - 1) * size + size - 1];
}

// The eigenvectors of the tridiagonal matrix (n x count, column after column) rotated
// back, z = Q z: the blocks of kBlock reflectors from the last, each as I - V T V' (T upper
// triangular, from V'V), on the library's exact products over the vectors held row after
// row (one row a site).
void rotate_back(const double *reflected, const double *scalars, Vector<double> &vectors, int n, int count,
                 WorkerPool &pool, InterruptPoll &poll) {
  const std::size_t size = static_cast<std::size_t>(n), kept = static_cast<std::size_t>(count);
  if (n < 2 || count < 1) return;
  Vector<double> rows(size * kept);
  for (std::size_t c = 0; c < kept; ++c)
    for (std::size_t r = 0; r < size; ++r) rows[r * kept + c] = vectors[c * size + r];
  Vector<double>().swap(vectors);
  const int reflectors = n - 1, blocks = (reflectors + kBlock - 1) / kBlock;
  Vector<double> down(size * kBlock), across(size * kBlock), gram(kBlock * kBlock), factor(kBlock * kBlock),
      projected(kBlock * kept), scaled(kBlock * kept);
  for (int b = blocks - 1; b >= 0; --b) {
    const int first = b * kBlock, width = std::min(kBlock, reflectors - first), m = n - first - 1;
    // V of rows first + 1 .. n - 1, row after row (down) and column after column (across).
    std::fill(down.begin(), down.begin() + static_cast<std::ptrdiff_t>(m) * width, 0.0);
    std::fill(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(m) * width, 0.0);
    for (int p = 0; p < width; ++p) {
      const double *v = reflected + static_cast<std::size_t>(first + p) * size + first + 1;
      for (int r = p; r < m; ++r) {
        down[static_cast<std::size_t>(r) * width + p] = v[r];
        across[static_cast<std::size_t>(p) * m + r] = v[r];
      }
    }
    const RowTable v_rows{down.data(), m, width}, v_columns{across.data(), width, m};
    cross_rows(v_rows, v_rows, nullptr, true, gram.data(), &pool, &poll);
    // T(i, i) = tau_i, T(0:i, i) = -tau_i T(0:i, 0:i) V(:, 0:i)'v_i, as dlarft forms it.
    std::fill(factor.begin(), factor.end(), 0.0);
    for (int i = 0; i < width; ++i) {
      const double tau = scalars[first + i];
      for (int r = 0; r < i; ++r) {
        double sum = 0;
        for (int q = r; q < i; ++q) sum += factor[r * kBlock + q] * gram[q * width + i];
        factor[r * kBlock + i] = -tau * sum;
      }
      factor[i * kBlock + i] = tau;
    }
    const RowTable z{rows.data() + static_cast<std::size_t>(first + 1) * kept, m, count};
    cross_rows(v_rows, z, nullptr, false, projected.data(), &pool, &poll);
    for (int r = 0; r < width; ++r)
      for (std::size_t c = 0; c < kept; ++c) {
        double sum = 0;
        for (int q = r; q < width; ++q) sum += factor[r * kBlock + q] * projected[q * kept + c];
        scaled[r * kept + c] = sum;
      }
    const RowTable y{scaled.data(), width, count};
    cross_rows_into(v_columns, y, nullptr, false, true, rows.data() + static_cast<std::size_t>(first + 1) * kept, kept,
                    &pool, &poll);
  }
  vectors.resize(size * kept);
  for (std::size_t c = 0; c < kept; ++c)
    for (std::size_t r = 0; r < size; ++r) vectors[c * size + r] = rows[r * kept + c];
}

void decompose(Decomposition &job) {
  try {
    if (job.which == Eigenvectors::kAll)
      decompose_all(job);
    else
      decompose_tridiagonal(job);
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

namespace {

// Runs the job's LAPACK part on its own thread (decompose_interruptibly()) and takes
// over what it computed, or throws what it met.
SymmetricEigen decomposed(Decomposition &job) {
  decompose_interruptibly(job);
  if (job.failed_memory) throw std::bad_alloc();
  if (job.info != 0)
    throw Failure(formatted("the eigen decomposition failed (LAPACK %s INFO = %d)", job.routine, job.info));
  // The thread has ended (or never started): the result is this thread's alone.
  SymmetricEigen result;
  result.values.swap(job.result.values);
  result.vectors.swap(job.result.vectors);
  result.count = job.result.count;
  return result;
}

}  // namespace

SymmetricEigen decompose_symmetric(Vector<double> &&matrix, int n, Eigenvectors which, int threads,
                                   InterruptPoll &poll) {
  const std::unique_ptr<Decomposition> job = std::make_unique<Decomposition>();
  job->n = n;
  job->which = which;
  job->matrix.swap(matrix);
  Vector<double>().swap(matrix);
  if (which == Eigenvectors::kAll) return decomposed(*job);
  // The reduction and the back transformation on the calling thread and the pool, which
  // ask about interrupts between their items; the tridiagonal matrix's eigenpairs, one
  // LAPACK call, on the decomposition's thread.
  const std::size_t size = static_cast<std::size_t>(n);
  const double cube = static_cast<double>(n) * n * n;
  const long items = (n + kProductColumns - 1) / kProductColumns;
  WorkerPool pool(std::min(kMostThreads, threads_worth(threads, {Phase{cube * 2 / 3, items}})));
  Vector<double> scalars(std::max<std::size_t>(size, 1), 0.0);
  job->diagonal.assign(size, 0.0);
  job->off_diagonal.assign(size, 0.0);
  reduce_to_tridiagonal(job->matrix.data(), n, job->diagonal.data(), job->off_diagonal.data(), scalars.data(), pool,
                        poll);
  Vector<double> reflected;
  reflected.swap(job->matrix);
  SymmetricEigen result = decomposed(*job);
  rotate_back(reflected.data(), scalars.data(), result.vectors, n, result.count, pool, poll);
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
