// Every eigenpair of a symmetric matrix by dsyevr's own steps, with its back
// transformation on the pool's threads.
//
// dsyevr("V", "A") reduces the matrix to tridiagonal form (dsytrd), finds the
// eigenpairs of that (dstemr), and rotates the vectors back (dormtr, through dormql),
// which for a few hundred rows takes most of its time in reference BLAS on one thread.
// The rotation treats each vector alone: block after block of reflectors, each column of
// the table goes through the same sums whatever the other columns (dlarfb sums each cell
// of its products over rows only). So items of a fixed number of columns, each rotated by
// the same blocks, give dsyevr's doubles, provided the blocks are those of dsyevr's call:
// dormql cuts its block of reflectors to fit the workspace it is given, and dsyevr gives
// it less than it asks for at most sizes. The blocks' triangular factors are formed once
// (dlarft, on the calling thread), and the items only read them and the reflectors.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "eigen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host.h"
#include "lapack.h"

namespace varsift {

namespace {

// Smaller matrices, whose rotation takes little time, go to dsyevr whole (as does any
// whose rotation goes one reflector at a time, as it does below 144 rows).
constexpr int kSmallestSplit = 128;
// Vectors per item of the rotation: a fixed count, so that no vector's sums depend on the
// threads.
constexpr int kRotatedColumns = 32;

// dsyevr's arguments that the range "A" does not read.
constexpr double kUnusedBound = 0;
constexpr int kUnusedIndex = 0;

struct Workspace {
  int lwork = 0, liwork = 0;
};

Workspace dsyevr_workspace(Vector<double> &matrix, int n, Vector<double> &values, Vector<double> &vectors,
                           Vector<int> &support) {
  int found = 0, info = 0, lwork = -1, liwork = -1, iwork_query = 0;
  double work_query = 0, abstol = 0;
  F77_CALL(dsyevr)("V", "A", "U", &n, matrix.data(), &n, &kUnusedBound, &kUnusedBound, &kUnusedIndex, &kUnusedIndex,
                   &abstol, &found, values.data(), vectors.data(), &n, support.data(), &work_query, &lwork,
                   &iwork_query, &liwork, &info FCONE FCONE FCONE);
  return {std::max(static_cast<int>(work_query), 1), std::max(iwork_query, 1)};
}

void whole_dsyevr(Vector<double> &matrix, int n, Vector<double> &values, Vector<double> &vectors,
                  Vector<int> &support, Workspace size) {
  int found = 0, info = 0;
  double abstol = 0;
  Vector<double> work(static_cast<std::size_t>(size.lwork));
  Vector<int> iwork(static_cast<std::size_t>(size.liwork));
  F77_CALL(dsyevr)("V", "A", "U", &n, matrix.data(), &n, &kUnusedBound, &kUnusedBound, &kUnusedIndex, &kUnusedIndex,
                   &abstol, &found, values.data(), vectors.data(), &n, support.data(), work.data(), &size.lwork,
                   iwork.data(), &size.liwork, &info FCONE FCONE FCONE);
  if (info != 0) throw Failure(formatted("the eigen decomposition failed (LAPACK dsyevr INFO = %d)", info));
}

// Whether dsyevr scales the matrix first (its largest magnitude outside the range it
// squares safely), which the split path leaves to dsyevr itself.
bool dsyevr_scales(const Vector<double> &matrix, int n) {
  const double safe_minimum = F77_CALL(dlamch)("S" FCONE), precision = F77_CALL(dlamch)("P" FCONE);
  const double small = safe_minimum / precision, big = 1 / small;
  const double lowest = std::sqrt(small), highest = std::min(std::sqrt(big), 1 / std::sqrt(std::sqrt(safe_minimum)));
  double unused = 0;
  const double largest = F77_CALL(dlansy)("M", "U", &n, matrix.data(), &n, &unused FCONE FCONE);
  return !(largest == largest) || (largest > 0 && largest < lowest) || largest > highest;
}

// The block of reflectors with which dormql rotates the vectors in dsyevr's call, 0 when
// it rotates them one reflector at a time (or its workspace query does not have the form
// read here). dormql asks for columns * nb + t (nb its block, t the room of a block's
// factor); dsyevr gives it the workspace from its off-diagonal on, lwork - 2 n, and given
// less than it asks for, dormql takes the block that fits (less t, divided by the n
// columns), and below 2 goes one by one.
int dsyevr_reflector_block(int n, int lwork, const double *reflectors, const double *scalars, double *vectors) {
  const auto asked = [&](int columns) {
    int rows = n - 1, count = n - 1, lda = n, query = -1, info = 0;
    double answer = 0;
    F77_CALL(dormql)("L", "N", &rows, &columns, &count, reflectors + n, &lda, scalars, vectors, &lda, &answer, &query,
                     &info FCONE FCONE);
    return info == 0 ? static_cast<long>(answer) : -1L;
  };
  const long all = asked(n), some = asked(kRotatedColumns), one = asked(1);
  if (all < 0 || some < 0 || one < 0 || (all - some) % (n - kRotatedColumns) != 0) return 0;
  const long asked_block = (all - some) / (n - kRotatedColumns), factor_room = all - n * asked_block;
  if (asked_block < 1 || factor_room < 0 || one != asked_block + factor_room) return 0;
  const long reflectors_count = n - 1, given = lwork - 2L * n;
  long block = asked_block;
  if (block > 1 && block < reflectors_count && given < n * block + factor_room) block = (given - factor_room) / n;
  return block < 2 || block >= reflectors_count ? 0 : static_cast<int>(block);
}

// The back rotation in dormql's blocks: reflector i (1-based, of n - 1) of dsytrd's upper
// reduction is column i + 1 of the matrix above its superdiagonal, and acts on rows
// 1 .. i; each block of `block` of them, in ascending order, is applied as
// I - V T V' (T lower triangular, as dlarft forms it backward).
class BlockRotation {
 public:
  BlockRotation(double *reflected, const double *scalars, int n, int block)
      : reflected_(reflected), n_(n), block_(block), count_(n - 1) {
    const int blocks = (count_ + block - 1) / block;
    factors_.assign(static_cast<std::size_t>(blocks) * block * block, 0.0);
    // dlarft may set a reflector's leading cell while it works: it runs here, block after
    // block, before any item reads them.
    for (int b = 0; b < blocks; ++b) {
      const int first = b * block + 1, width = std::min(block, count_ - first + 1);
      int rows = first + width - 1, ldt = block, lda = n;
      F77_CALL(dlarft)("B", "C", &rows, &width, reflected + static_cast<std::size_t>(first) * n, &lda,
                       scalars + first - 1, factors_.data() + static_cast<std::size_t>(b) * block * block, &ldt
                       FCONE FCONE);
    }
  }
  std::size_t work_doubles(int columns) const { return static_cast<std::size_t>(columns) * block_; }

  // Rotates `columns` vectors (n values each) back; `work` holds work_doubles(). On the
  // calling thread (`poll` given) R is asked about interrupts between the blocks.
  void rotate(double *vectors, int columns, double *work, InterruptPoll *poll) const {
    for (int first = 1, b = 0; first <= count_; first += block_, ++b) {
      int width = std::min(block_, count_ - first + 1), rows = first + width - 1, lda = n_, ldt = block_, ldwork = columns;
      F77_CALL(dlarfb)("L", "N", "B", "C", &rows, &columns, &width, reflected_ + static_cast<std::size_t>(first) * n_, &lda,
                       factors_.data() + static_cast<std::size_t>(b) * block_ * block_, &ldt, vectors, &lda, work,
                       &ldwork FCONE FCONE FCONE FCONE);
      if (poll != nullptr) poll->tick();
    }
  }

 private:
  const double *reflected_;
  int n_, block_, count_;
  Vector<double> factors_;
};

// dsyevr's last step: a selection sort of the values, with their vectors, which finds
// dstemr's ascending order already in place.
void sort_as_dsyevr(int n, Vector<double> &values, Vector<double> &vectors) {
  for (int j = 0; j + 1 < n; ++j) {
    int smallest = -1;
    double least = values[static_cast<std::size_t>(j)];
    for (int k = j + 1; k < n; ++k)
      if (values[static_cast<std::size_t>(k)] < least) {
        smallest = k;
        least = values[static_cast<std::size_t>(k)];
      }
    if (smallest < 0) continue;
    std::swap(values[static_cast<std::size_t>(smallest)], values[static_cast<std::size_t>(j)]);
    std::swap_ranges(vectors.begin() + static_cast<std::ptrdiff_t>(smallest) * n,
                     vectors.begin() + static_cast<std::ptrdiff_t>(smallest + 1) * n,
                     vectors.begin() + static_cast<std::ptrdiff_t>(j) * n);
  }
}

}  // namespace

void symmetric_eigen(Vector<double> &matrix, int n, Vector<double> &values, Vector<double> &vectors,
                     WorkerPool *pool, InterruptPoll *poll) {
  const std::size_t size = static_cast<std::size_t>(n);
  values.assign(size, 0.0);
  vectors.assign(size * size, 0.0);
  Vector<int> support(2 * size);
  const Workspace space = dsyevr_workspace(matrix, n, values, vectors, support);
  // dsyevr's workspace: the reflectors' scalars, the diagonal and off-diagonal, their
  // copies for dstemr, then its working room.
  Vector<double> work(static_cast<std::size_t>(space.lwork));
  const int block = pool == nullptr || pool->threads() < 2 || n < kSmallestSplit || dsyevr_scales(matrix, n)
                        ? 0
                        : dsyevr_reflector_block(n, space.lwork, matrix.data(), work.data(), vectors.data());
  if (block == 0) {
    whole_dsyevr(matrix, n, values, vectors, support, space);
    return;
  }
  // Should the tridiagonal solver fail, dsyevr takes another way from the start.
  const Vector<double> original(matrix);
  Vector<int> iwork(static_cast<std::size_t>(space.liwork));
  double *scalars = work.data(), *diagonal = scalars + size, *off_diagonal = diagonal + size;
  double *diagonal_copy = off_diagonal + size, *off_diagonal_copy = diagonal_copy + size, *room = off_diagonal_copy + size;
  int info = 0, room_size = space.lwork - 5 * n;
  F77_CALL(dsytrd)("U", &n, matrix.data(), &n, diagonal, off_diagonal, scalars, room, &room_size, &info FCONE);
  if (info != 0) throw Failure(formatted("the eigen decomposition failed (LAPACK dsytrd INFO = %d)", info));
  // Each step is one LAPACK call, which cannot stop part way: R is asked about
  // interrupts between them.
  poll->tick();
  std::copy(off_diagonal, off_diagonal + n - 1, off_diagonal_copy);
  std::copy(diagonal, diagonal + n, diagonal_copy);
  int found = 0, tryrac = 1;  // dsyevr tries for high relative accuracy with a zero tolerance
  F77_CALL(dstemr)("V", "A", &n, diagonal_copy, off_diagonal_copy, &kUnusedBound, &kUnusedBound, &kUnusedIndex,
                   &kUnusedIndex, &found, values.data(), vectors.data(), &n, &n, support.data(), &tryrac, room,
                   &space.lwork, iwork.data(), &space.liwork, &info FCONE FCONE);
  if (info != 0 || found != n) {
    matrix = original;
    whole_dsyevr(matrix, n, values, vectors, support, space);
    return;
  }
  poll->tick();
  const BlockRotation rotation(matrix.data(), scalars, n, block);
  const long items = (n + kRotatedColumns - 1) / kRotatedColumns;
  const std::size_t room_per_thread = rotation.work_doubles(kRotatedColumns);
  Vector<double> rooms(room_per_thread * pool->threads());
  pool->run(items, [&](long item, int slot) {
    const int first = static_cast<int>(item) * kRotatedColumns, columns = std::min(kRotatedColumns, n - first);
    rotation.rotate(vectors.data() + static_cast<std::size_t>(first) * n, columns, rooms.data() + room_per_thread * slot,
                    slot == 0 ? poll : nullptr);
  }, *poll);
  sort_as_dsyevr(n, values, vectors);
}

}  // namespace varsift
