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
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host.h"

#ifndef FCONE
#define FCONE
#endif

namespace varsift {
namespace {

// What the decomposition's thread works on and hands back. Shared by both threads, so
// that it lives as long as the longer of them.
struct Decomposition {
  int n = 0;
  std::vector<double> matrix;   // n x n, column after column; LAPACK overwrites it
  std::vector<double> values;   // ascending
  std::vector<double> vectors;  // n x n, column after column
  int info = 0;
  bool failed_memory = false;
  bool done = false;
  std::mutex mutex;
  std::condition_variable finished;
};

// The eigenvalues and eigenvectors of the symmetric matrix, its lower triangle read,
// as R's eigen(symmetric = TRUE) asks LAPACK for them.
void decompose(Decomposition &job) {
  int n = job.n;
  try {
    job.values.assign(static_cast<std::size_t>(n), 0.0);
    job.vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<int> support(2 * static_cast<std::size_t>(n));
    int found = 0, info = 0, lwork = -1, liwork = -1, iwork_query = 0;
    double work_query = 0, unused = 0, abstol = 0;
    const int unused_index = 0;
    F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                     &found, job.values.data(), job.vectors.data(), &n, support.data(), &work_query, &lwork,
                     &iwork_query, &liwork, &info FCONE FCONE FCONE);
    lwork = static_cast<int>(work_query);
    liwork = iwork_query;
    std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(liwork, 1)));
    F77_CALL(dsyevr)("V", "A", "L", &n, job.matrix.data(), &n, &unused, &unused, &unused_index, &unused_index, &abstol,
                     &found, job.values.data(), job.vectors.data(), &n, support.data(), work.data(), &lwork,
                     iwork.data(), &liwork, &info FCONE FCONE FCONE);
    job.info = info;
  } catch (const std::bad_alloc &) {
    job.failed_memory = true;
  }
  // The matrix is spent: its memory goes back before the axes are copied out.
  std::vector<double>().swap(job.matrix);
}

// Runs the decomposition on its own thread and waits for it, asking R about interrupts
// ten times a second; on one the thread is left to finish alone. Where no thread can be
// started it runs here, without that question.
void decompose_interruptibly(const std::shared_ptr<Decomposition> &job) {
  std::thread worker;
  try {
    worker = std::thread([job] {
      decompose(*job);
      std::lock_guard<std::mutex> lock(job->mutex);
      job->done = true;
      job->finished.notify_all();
    });
  } catch (const std::system_error &) {
    decompose(*job);
    return;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(job->mutex);
      if (job->finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return job->done; })) break;
    }
    if (host::condition_pending()) {
      worker.detach();
      throw PendingCondition();
    }
  }
  worker.join();
}

}  // namespace

int gower_axes(const double *dissimilarities, int n, double scale, double added_square, double added_linear,
               double *values, double *axes) {
  auto job = std::make_shared<Decomposition>();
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
  std::vector<double> means(size, 0.0);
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
  std::vector<double>().swap(means);

  decompose_interruptibly(job);
  if (job->failed_memory) throw std::bad_alloc();
  if (job->info != 0)
    throw Failure("the eigen decomposition failed (LAPACK dsyevr INFO = " + std::to_string(job->info) + ")");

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

extern "C" SEXP C_gower_axes(SEXP dissimilarities, SEXP size, SEXP scale, SEXP added_square, SEXP added_linear) {
  using namespace varsift;
  if (TYPEOF(dissimilarities) != REALSXP || !Rf_isInteger(size) || XLENGTH(size) != 1 || !Rf_isReal(scale) ||
      XLENGTH(scale) != 1 || !Rf_isReal(added_square) || XLENGTH(added_square) != 1 || !Rf_isReal(added_linear) ||
      XLENGTH(added_linear) != 1)
    Rf_error("principal coordinates: a double vector, an integer size and three doubles are needed");
  const int n = INTEGER(size)[0];
  if (n < 2 || static_cast<double>(n) * (n - 1) / 2 != static_cast<double>(XLENGTH(dissimilarities)))
    Rf_error("principal coordinates: the dissimilarities do not fill a dist object of size %d", n);
  // Room for every axis, trimmed afterwards, so that no R object is allocated while C++
  // objects own memory.
  SEXP values = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP full = PROTECT(Rf_allocMatrix(REALSXP, n, n));
  int kept = 0;
  guarded("principal coordinates", [&] {
    kept = gower_axes(REAL(dissimilarities), n, REAL(scale)[0], REAL(added_square)[0], REAL(added_linear)[0],
                      REAL(values), REAL(full));
  });
  SEXP axes = PROTECT(Rf_allocMatrix(REALSXP, n, kept));
  std::copy(REAL(full), REAL(full) + static_cast<std::size_t>(n) * kept, REAL(axes));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, values);
  SET_VECTOR_ELT(out, 1, axes);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("values"));
  SET_STRING_ELT(names, 1, Rf_mkChar("axes"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(5);
  return out;
}
