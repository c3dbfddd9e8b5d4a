// The candidate scan of a selection step: the table R squared of the response and its
// least-squares fit on the chosen variables plus one candidate, for every candidate,
// each model fitted from scratch.
#ifndef VARSIFT_SCAN_H
#define VARSIFT_SCAN_H

#include <cstddef>
#include "containers.h"

#include "permutation.h"
#include "tables.h"
#include "threads.h"

namespace varsift {

class CandidateScan {
 public:
  // x: the n x m candidate columns; y: the n x p response that every fit uses (it is
  // never changed); models of up to max_model columns.
  CandidateScan(ConstTab x, ConstTab y, int max_model);

  // Makes the scan ready for models of up to q columns (LAPACK's workspace for each
  // size, asked as steps reach it rather than for every size up front). Calling thread,
  // before score() of a step of q.
  void reach(int q);
  // Doubles of scratch that each thread needs for models of up to q columns (reached).
  std::size_t scratch_doubles(int q) const;

  // R2[c] = the table R squared of y and its fit on the columns chosen[1 .. step - 1]
  // followed by candidates[c], for c in [0, count): the doubles that projX, the two
  // products and calcR2 give for that model, four candidates to a vector. 
  // Throws DecompositionFailure when LAPACK fails on one of them.
  void score(int step, const int *chosen, const int *candidates, int count, double *R2, WorkerPool &pool,
             const ThreadScratch &scratch, InterruptPoll &poll) const;

 private:
  ConstTab x_, y_;
  int rows_, cols_, max_model_;
  Vector<int> lwork_;              // LAPACK's workspace for models of 1..reached_ columns
  int reached_ = 0;
  DoubleBlock standardised_response_;  // (y - mean) / sd over the whole table, column after column
};

// The reference scores of one step's candidates in the signature of the filters' own
// (bounded.h): each the R squared that score() gives for the model of the columns
// chosen[1 .. step - 1] and the candidate, exact. The seconds they take are added to
// `seconds` when it is given.
class StepScores {
 public:
  StepScores(const CandidateScan &scan, int step, const int *chosen, WorkerPool &pool, const ThreadScratch &scratch,
             InterruptPoll &poll, double *seconds = nullptr)
      : scan_(scan), step_(step), chosen_(chosen), pool_(pool), scratch_(scratch), poll_(poll), seconds_(seconds) {}
  void scores(const int *candidates, int count, Bounded *out) const;

 private:
  const CandidateScan &scan_;
  const int step_;
  const int *chosen_;
  WorkerPool &pool_;
  const ThreadScratch &scratch_;
  InterruptPoll &poll_;
  double *seconds_;
};

// The reference scores of candidates made of several columns (a factor's contrasts, a
// polynomial's terms): R2[c] = the table R squared of y and its fit on the columns
// chosen[1 .. chosen_count] followed by the columns of term terms[c] (term t is the
// columns term_starts[t] .. term_starts[t + 1] - 1 of x, 0-based), and rank[c] the rank
// of that model, the singular values of its X'X above the floor; each the doubles that
// projX, the two products and calcR2 give for that model. The terms are shared among the
// pool's threads, each fitted on its own tables.
void score_wide_terms(ConstTab x, ConstTab y, const int *chosen, int chosen_count, const int *term_starts,
                      const int *terms, int count, double *R2, int *rank, WorkerPool &pool, InterruptPoll &poll);

}  // namespace varsift

#endif
