// The routines of the tables: their preparation for the library, the reduction of a
// wide response, what the checks of R's values ask of their cells, and the fingerprint
// of a table.
#include "contract.h"  // first: no contraction into fused multiply-adds
#include "routines.h"

#include <R.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "arguments.h"
#include "containers.h"
#include "global.h"
#include "host.h"
#include "prepare.h"
#include "threads.h"

using namespace varsift;

namespace {

// The fingerprint's hash (see C_fingerprint).
constexpr std::uint64_t kFingerprintOffset = 0xcbf29ce484222325ULL;
inline void fingerprint_step(std::uint64_t &h, std::uint64_t word) {
  h = (h ^ word) * 0x100000001b3ULL;
}

// A plain column of the run: its doubles, or its integer or logical cells.
struct RunPart {
  const double *doubles;
  const int *integers;
  R_xlen_t first, length;  // where it starts in the run
};

std::uint64_t word_of(double value) {
  std::uint64_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

// The eight lanes of the block of the run's words [first, last), found in `parts`, into
// `out` (hashed in a local array: lanes in shared memory would go through it, and share
// their cache line with another thread's block).
void hash_block(const Vector<RunPart> &parts, R_xlen_t first, R_xlen_t last, std::uint64_t *out) {
  constexpr int kLanes = 8;
  std::uint64_t lanes[kLanes];
  for (int l = 0; l < kLanes; ++l) lanes[l] = kFingerprintOffset;
  std::size_t part = static_cast<std::size_t>(
      std::upper_bound(parts.begin(), parts.end(), first, [](R_xlen_t at, const RunPart &p) { return at < p.first; }) -
      parts.begin() - 1);
  for (R_xlen_t at = first; at < last; ++part) {
    const RunPart &p = parts[part];
    const R_xlen_t end = std::min(last, p.first + p.length);
    R_xlen_t k = at - p.first;
    const R_xlen_t stop = end - p.first;
    if (p.doubles != nullptr) {
      for (; k < stop && (p.first + k - first) % kLanes != 0; ++k)
        fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(p.doubles[k]));
      for (; k + kLanes <= stop; k += kLanes)
        for (int l = 0; l < kLanes; ++l) fingerprint_step(lanes[l], word_of(p.doubles[k + l]));
      for (; k < stop; ++k) fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(p.doubles[k]));
    } else {
      for (; k < stop; ++k) {
        const int v = p.integers[k];
        fingerprint_step(lanes[(p.first + k - first) % kLanes], word_of(v == NA_INTEGER ? NA_REAL : static_cast<double>(v)));
      }
    }
    at = end;
  }
  std::copy(lanes, lanes + kLanes, out);
}

}  // namespace

extern "C" {

// Y (column after column, n x p) times an orthonormal basis of its row space: an
// n x rank matrix (R's layout) with the same YY'.
SEXP C_row_space(SEXP y, SEXP n, SEXP p, SEXP threads) {
  if (!Rf_isInteger(n) || !Rf_isInteger(p) || XLENGTH(n) != 1 || XLENGTH(p) != 1)
    refuse("response reduction", "integer dimensions are needed");
  const int rows = INTEGER(n)[0], cols = INTEGER(p)[0], most = rows < cols ? rows : cols;
  // The rank is at most min(n, p): room for that many columns, trimmed afterwards, so
  // that no R object is allocated while C++ objects own memory.
  SEXP full = PROTECT(Rf_allocMatrix(REALSXP, rows, most));
  int rank = 0;
  guarded("response reduction", [&] {
    const ColumnTable columns = column_table(y, n, p, "Y");
    WorkerPool pool(threads_for(threads, static_cast<double>(rows) * rows * cols / 2));
    InterruptPoll poll;
    const Vector<double> coordinates = row_space_coordinates(columns.cells, rows, cols, rank, pool, poll);
    std::copy(coordinates.begin(), coordinates.end(), REAL(full));
  });
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, rows, rank));
  std::copy(REAL(full), REAL(full) + static_cast<std::size_t>(rows) * rank, REAL(out));
  UNPROTECT(2);
  return out;
}

// The count of NA, NaN and infinite cells of a double vector and the first of them
// (0-based; -1 when there is none).
SEXP C_non_finite(SEXP cells) {
  if (TYPEOF(cells) != REALSXP) refuse("non-finite cells", "a double vector is needed");
  const NonFinite found = non_finite_cells(REAL(cells), static_cast<std::size_t>(XLENGTH(cells)));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  REAL(out)[0] = found.count;
  REAL(out)[1] = found.first;
  UNPROTECT(1);
  return out;
}

// What the formula form asks of each of a list's values, in one pass (y ~ . on a wide
// data frame has one value per column, and R's own checks cost a microsecond per value
// and pass): whether it is a plain numeric vector (double or integer, no class, no dim),
// its rows (the first dim, else its length), and whether it has a missing cell. Rows and
// missing cells are NA for a classed value, whose methods must say, and missing cells
// for values that are not atomic.
SEXP C_column_facts(SEXP values) {
  if (TYPEOF(values) != VECSXP) refuse("column facts", "a list is needed");
  const R_xlen_t count = XLENGTH(values);
  SEXP plain = PROTECT(Rf_allocVector(LGLSXP, count));
  SEXP rows = PROTECT(Rf_allocVector(INTSXP, count));
  SEXP missing = PROTECT(Rf_allocVector(LGLSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    SEXP v = VECTOR_ELT(values, i);
    const int type = TYPEOF(v);
    SEXP dim = Rf_getAttrib(v, R_DimSymbol);
    const bool classed = OBJECT(v) != 0;
    LOGICAL(plain)[i] = (type == REALSXP || type == INTSXP) && !classed && Rf_isNull(dim);
    if (classed) {
      INTEGER(rows)[i] = NA_INTEGER;
    } else if (TYPEOF(dim) == INTSXP && XLENGTH(dim) >= 1) {
      INTEGER(rows)[i] = INTEGER(dim)[0];
    } else {
      INTEGER(rows)[i] = Rf_xlength(v) > INT_MAX ? NA_INTEGER : static_cast<int>(Rf_xlength(v));
    }
    int has_missing = NA_LOGICAL;
    if (!classed) {
      const R_xlen_t cells = Rf_xlength(v);
      switch (type) {
        case NILSXP: has_missing = 0; break;
        case REALSXP: {
          const double *x = REAL(v);
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = ISNAN(x[c]);
          break;
        }
        case INTSXP:
        case LGLSXP: {
          const int *x = type == INTSXP ? INTEGER(v) : LOGICAL(v);
          const int na = type == INTSXP ? NA_INTEGER : NA_LOGICAL;
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = x[c] == na;
          break;
        }
        case STRSXP:
          has_missing = 0;
          for (R_xlen_t c = 0; c < cells && !has_missing; ++c) has_missing = STRING_ELT(v, c) == NA_STRING;
          break;
        default: break;
      }
    }
    LOGICAL(missing)[i] = has_missing;
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, plain);
  SET_VECTOR_ELT(out, 1, rows);
  SET_VECTOR_ELT(out, 2, missing);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("plain"));
  SET_STRING_ELT(names, 1, Rf_mkChar("rows"));
  SET_STRING_ELT(names, 2, Rf_mkChar("missing"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(5);
  return out;
}

// X and Y (double matrices with the same rows, at least two) prepared for the library:
// the constant columns of X, the kept ones (1-based), X's kept columns prepared (a
// matrix, as R holds it), whether each of them is unusable without scaling, the prepared
// Y and whether it is constant as a whole. flags: centerY, scaleY, centerX, scaleX.
SEXP C_prepare_tables(SEXP x, SEXP y, SEXP flags, SEXP threads, SEXP y_names, SEXP narrow) {
  if (TYPEOF(x) != REALSXP || TYPEOF(y) != REALSXP || !Rf_isMatrix(x) || !Rf_isMatrix(y) ||
      TYPEOF(flags) != LGLSXP || XLENGTH(flags) != 4 ||
      !(Rf_isNull(y_names) || (TYPEOF(y_names) == STRSXP && XLENGTH(y_names) == Rf_ncols(y))) ||
      TYPEOF(narrow) != LGLSXP || XLENGTH(narrow) != 1)
    refuse("preparation", "double matrices, four flags, the response's column names and a flag are needed");
  const int n = Rf_nrows(x), m = Rf_ncols(x), p = Rf_ncols(y);
  if (n < 2 || Rf_nrows(y) != n) refuse("preparation", "X and Y need the same rows, at least two");
  const Preparation how{LOGICAL(flags)[0] == TRUE, LOGICAL(flags)[1] == TRUE, LOGICAL(flags)[2] == TRUE,
                        LOGICAL(flags)[3] == TRUE};
  // A centred response with at least as many columns as rows may go straight to its
  // row-space coordinates (see C_row_space), read through its preparation: the same
  // doubles without the prepared table, which would be as large as Y.
  const bool may_narrow = LOGICAL(narrow)[0] == TRUE && how.centerY && p >= n;
  // Every R object is allocated while no C++ object owns memory, so that an allocation
  // that fails (an R error) skips no destructor: first the outputs whose sizes are
  // known, then, once the constant columns are known, those of the kept columns.
  SEXP constant = PROTECT(Rf_allocVector(LGLSXP, m));
  SEXP coordinates = PROTECT(may_narrow ? Rf_allocMatrix(REALSXP, n, n) : R_NilValue);
  int y_constant = 0, kept = 0, rank = 0;
  // Each cell goes through about ten passes, a few of them with a division: some sixty
  // multiply-adds' time, in the units threads_worth() counts.
  const double cells = static_cast<double>(n) * (static_cast<double>(m) + p) * 60;
  guarded("preparation", [&] {
    WorkerPool pool(threads_for(threads, cells));
    InterruptPoll poll;
    const ExplanatoryColumns columns = explanatory_columns(REAL(x), n, m, pool, poll);
    for (int j = 0; j < m; ++j) LOGICAL(constant)[j] = columns.constant[static_cast<std::size_t>(j)];
    kept = static_cast<int>(columns.kept.size());
    if (!may_narrow) return;
    PreparedResponse response;
    if (!response_preparation(REAL(y), n, p, how, response, pool, poll)) return;
    const RowPreparation read{response.scale, response.shift.data(), how.scaleY ? response.divisor.data() : nullptr};
    const Vector<double> axes = row_space_coordinates(REAL(y), n, p, rank, pool, poll, &read);
    std::copy(axes.begin(), axes.end(), REAL(coordinates));
  });
  // Without coordinates (a table that may be constant, one without variance), the
  // prepared table itself.
  const bool narrowed = rank > 0;
  SEXP y_out = PROTECT(narrowed ? Rf_allocMatrix(REALSXP, n, rank) : Rf_allocMatrix(REALSXP, n, p));
  if (narrowed) {
    std::copy(REAL(coordinates), REAL(coordinates) + static_cast<std::size_t>(n) * rank, REAL(y_out));
  } else {
    guarded("preparation", [&] {
      WorkerPool pool(threads_for(threads, cells));
      InterruptPoll poll;
      y_constant = prepare_response(REAL(y), n, p, how, REAL(y_out), pool, poll);
    });
  }
  SEXP kept_columns = PROTECT(Rf_allocVector(INTSXP, kept)), x_out = PROTECT(Rf_allocMatrix(REALSXP, n, kept)),
       unusable = PROTECT(Rf_allocVector(LGLSXP, kept));
  for (int j = 0, c = 0; j < m; ++j)
    if (!LOGICAL(constant)[j]) INTEGER(kept_columns)[c++] = j + 1;
  if (kept > 0)
    guarded("preparation", [&] {
      WorkerPool pool(threads_for(threads, cells));
      InterruptPoll poll;
      ExplanatoryColumns columns;
      columns.kept.assign(INTEGER(kept_columns), INTEGER(kept_columns) + kept);
      Vector<char> bad;
      prepare_explanatory(REAL(x), n, columns, how, REAL(x_out), bad, pool, poll);
      for (int c = 0; c < kept; ++c) LOGICAL(unusable)[c] = bad[static_cast<std::size_t>(c)];
    });
  const char *names[] = {"constant", "kept", "x", "unusable", "y", "y_constant", "narrowed"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7)), labels = PROTECT(Rf_allocVector(STRSXP, 7));
  SET_VECTOR_ELT(out, 0, constant);
  SET_VECTOR_ELT(out, 1, kept_columns);
  SET_VECTOR_ELT(out, 2, x_out);
  SET_VECTOR_ELT(out, 3, unusable);
  // The response's column names are set here: naming a large matrix in R, once it has
  // passed through the list, copies it. (Coordinates have no names.)
  if (!Rf_isNull(y_names) && !narrowed) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, y_names);
    Rf_setAttrib(y_out, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
  }
  SET_VECTOR_ELT(out, 4, y_out);
  SET_VECTOR_ELT(out, 5, Rf_ScalarLogical(y_constant));
  SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(narrowed));
  for (int i = 0; i < 7; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, labels);
  UNPROTECT(8);
  return out;
}

// A fingerprint of a table's cells, for telling data that have changed from the same data
// found again: `plain`, a list of numeric or logical vectors, read as one run of doubles
// (integer and logical cells as as.double() gives them), then `coded`, a list of integer
// codes and character levels, each with its length. FNV-1a over 64-bit words: every
// step is a bijection of the running value (and, for a given running value, of the
// word), so a change of any one word changes the result. The run is cut into blocks of
// a fixed 2^16 words, each hashed in eight interleaved lanes (word k of the block to
// lane k % 8) and its lanes then mixed in turn into the running value, block after
// block: the same guarantee, without one long chain of dependent multiplications, and
// the blocks hashed on `threads` threads (the count changes nothing). Returned as 16
// hexadecimal digits.
SEXP C_fingerprint(SEXP plain, SEXP coded, SEXP threads) {
  if (TYPEOF(plain) != VECSXP || TYPEOF(coded) != VECSXP) refuse("fingerprint", "two lists are needed");
  // Every column's kind is checked before any C++ object owns memory.
  for (R_xlen_t i = 0; i < XLENGTH(plain); ++i) {
    const int type = TYPEOF(VECTOR_ELT(plain, i));
    if (type != REALSXP && type != INTSXP && type != LGLSXP) refuse("fingerprint", "plain columns must be numeric or logical");
  }
  for (R_xlen_t i = 0; i < XLENGTH(coded); ++i) {
    const int type = TYPEOF(VECTOR_ELT(coded, i));
    if (type != INTSXP && type != STRSXP)
      refuse("fingerprint", "coded columns must be integer codes or character levels");
  }
  std::uint64_t h = kFingerprintOffset;
  const auto mix = [&](std::uint64_t word) { fingerprint_step(h, word); };
  R_xlen_t cells = 0;
  // The run's parts and the blocks' lanes own memory: they are made in guarded(), so
  // that an allocation that fails is the routine's R error once they are released.
  guarded("fingerprint", [&] {
    // The cells' addresses are taken here, on the calling thread.
    Vector<RunPart> parts;
    for (R_xlen_t i = 0; i < XLENGTH(plain); ++i) {
      SEXP column = VECTOR_ELT(plain, i);
      const R_xlen_t length = XLENGTH(column);
      RunPart part{nullptr, nullptr, cells, length};
      if (TYPEOF(column) == REALSXP) part.doubles = REAL(column);
      else if (TYPEOF(column) == INTSXP) part.integers = INTEGER(column);
      else part.integers = LOGICAL(column);
      if (length > 0) parts.push_back(part);
      cells += length;
    }
    constexpr R_xlen_t kBlockWords = R_xlen_t{1} << 16;
    const R_xlen_t blocks = (cells + kBlockWords - 1) / kBlockWords;
    Vector<std::uint64_t> block_lanes(static_cast<std::size_t>(blocks) * 8);
    WorkerPool pool(threads_for(threads, 16.0 * static_cast<double>(cells)));
    InterruptPoll poll;
    pool.run(blocks, [&](long b, int) {
      hash_block(parts, b * kBlockWords, std::min(cells, (b + 1) * kBlockWords), block_lanes.data() + static_cast<std::size_t>(b) * 8);
    }, poll);
    for (std::uint64_t lane : block_lanes) mix(lane);
  });
  mix(static_cast<std::uint64_t>(cells));
  for (R_xlen_t i = 0; i < XLENGTH(coded); ++i) {
    SEXP item = VECTOR_ELT(coded, i);
    const R_xlen_t length = XLENGTH(item);
    mix(static_cast<std::uint64_t>(TYPEOF(item)));
    mix(static_cast<std::uint64_t>(length));
    if (TYPEOF(item) == INTSXP) {
      const int *v = INTEGER(item);
      for (R_xlen_t k = 0; k < length; ++k) mix(static_cast<std::uint32_t>(v[k]));
    } else {
      for (R_xlen_t k = 0; k < length; ++k) {
        SEXP text = STRING_ELT(item, k);
        if (text == NA_STRING) {
          mix(~0ULL);
          continue;
        }
        const char *c = CHAR(text);
        const std::size_t bytes = std::strlen(c);
        mix(bytes);
        for (std::size_t b = 0; b < bytes; ++b) mix(static_cast<unsigned char>(c[b]));
      }
    }
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return Rf_mkString(hex);
}

}  // extern "C"
