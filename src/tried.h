// The variable that the last step of a selection tried but did not accept (its p-value
// exceeded alpha, or it added too little R squared), for the R package: the library
// does not say which one it was. Not part of the library.
#ifndef VARSIFT_TRIED_H
#define VARSIFT_TRIED_H

#include <vector>

#include "global.h"
#include "threads.h"

namespace varsift {

struct TriedVariable {
  int column = 0;  // 1-based column of x; 0 when no candidate is left
  double R2 = 0;   // the R squared of its model, the double the library computed
};

// The best candidate of the step after the accepted columns `chosen` (1-based, in
// order of choice), found as the library's scan finds it, ties to the lower column,
// without scoring every candidate the library's way: every candidate gets a cheap
// estimate of its R squared from the cross-products of x and y, and only those whose
// estimate lies near the best (or near `recorded`, the library's R squared of the
// step when it kept it; NaN when it did not) are scored exactly. When the estimates
// miss, every candidate is scored exactly.
TriedVariable tried_variable(const RowTable &x, const RowTable &y, const std::vector<int> &chosen, double recorded,
                             WorkerPool &pool, InterruptPoll &poll);

}  // namespace varsift

#endif
