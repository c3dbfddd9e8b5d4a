// Fast and reference evaluations side by side. Each quantity the selection filters (a
// candidate's R squared, a permutation's F) has two evaluations of one signature: the
// fast one gives each value with a bound on its distance from the reference's double, or
// no bound when it cannot say; the reference gives its own doubles, exact by definition
// (bound 0). The adaptors below ask the fast evaluation first and the reference only for
// what the bounds leave open, so that every decision is the one the reference alone
// would make; a test can run either evaluation on the same input.
#ifndef VARSIFT_BOUNDED_H
#define VARSIFT_BOUNDED_H

#include <algorithm>
#include <cstddef>

#include "containers.h"
#include "tables.h"

namespace varsift {

struct Bounded {
  double value = 0, bound = 0;
  bool bounded = false;
  static Bounded exact(double value) { return Bounded{value, 0, true}; }
};

// Whether the reference's value certainly reaches `threshold` (1), certainly does not
// (0), or may lie on either side (-1). An exact value decides alone; one that is not a
// number never reaches.
inline signed char reaches(const Bounded &b, double threshold) {
  if (!b.bounded) return -1;
  if (b.value - b.bound >= threshold) return 1;
  if (b.bound == 0 || b.value + b.bound < threshold) return 0;
  return -1;
}

// The candidates among candidates[0 .. count) whose reference score may be the one the
// reference chooses (the first to reach the largest less the tie tolerance, above 0),
// in their order: those whose upper bound reaches the largest lower bound less that
// tolerance, and those without a bound.
inline void contenders_of(const int *candidates, const Bounded *scores, int count, Vector<int> &out) {
  out.clear();
  double best_lower = 0;  // the reference chooses nothing at or below 0
  for (int c = 0; c < count; ++c)
    if (scores[c].bounded) best_lower = std::max(best_lower, scores[c].value - scores[c].bound);
  const double reachable = reaching_threshold(best_lower);
  for (int c = 0; c < count; ++c)
    if (!scores[c].bounded || scores[c].value + scores[c].bound >= reachable) out.push_back(candidates[c]);
}

// The scores the choice among candidates[0 .. count) needs, into R2 in their order: the
// reference's for the contenders the fast scores leave (all of them when `fast` is
// null), 0 for the others, which cannot be chosen. Fast and Reference have
// scores(const int *candidates, int count, Bounded *out) const. Returns the number of
// candidates the reference scored.
template <class Fast, class Reference>
int settled_scores(const Fast *fast, const Reference &reference, const int *candidates, int count, double *R2) {
  Vector<Bounded> scores(static_cast<std::size_t>(count));
  Vector<int> contenders;
  const int *scored = candidates;
  int scored_count = count;
  if (fast != nullptr) {
    fast->scores(candidates, count, scores.data());
    contenders_of(candidates, scores.data(), count, contenders);
    scored = contenders.data();
    scored_count = static_cast<int>(contenders.size());
  }
  Vector<Bounded> exact(static_cast<std::size_t>(scored_count));
  reference.scores(scored, scored_count, exact.data());
  // Back to the order of the candidates (both lists are in candidate order).
  for (int c = 0, s = 0; c < count; ++c) {
    const bool is_scored = s < scored_count && scored[s] == candidates[c];
    R2[c] = is_scored ? exact[static_cast<std::size_t>(s++)].value : 0.0;
  }
  return scored_count;
}

}  // namespace varsift

#endif
