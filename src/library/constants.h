// The numbers that define the library's results, in one place. The package hands them
// to R (its routine C_constants), which reads them and never restates them.
#ifndef VARSIFT_CONSTANTS_H
#define VARSIFT_CONSTANTS_H

namespace varsift {

// Singular values (and the sums of squares of directions) at or below this absolute
// level are treated as zero by every decomposition, the reference's and the package's.
constexpr double kSingularValueFloor = 1e-11;

// The relative distance below an observed F (or a best score) within which a permuted
// F (or another score) counts as equal to it; see reaching_threshold() in tables.h.
constexpr double kTieTolerance = 1e-10;

// The most threads a call accepts.
constexpr int kMaxThreads = 1024;

}  // namespace varsift

#endif
