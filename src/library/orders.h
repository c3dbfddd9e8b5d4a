// Where the row orders of a permutation test come from: the free shuffles the library
// has always drawn, the free shuffles of the global test, random draws from a
// restricted design (blocks, plots, series, grids), the complete enumeration of a small
// design, or row orders the caller gives. Every source runs on the calling thread and
// draws from R's generator only there, so a test's row orders never depend on the
// number of threads.
#ifndef VARSIFT_ORDERS_H
#define VARSIFT_ORDERS_H

#include "containers.h"

namespace varsift {

class MersenneTwister;

// How the members of one stratum move: not at all, freely, as a series (cyclic shifts,
// and reversals when mirrored), or as a grid of `rows` x `cols` laid out column after
// column (toroidal shifts of its rows and columns, and flips when mirrored).
struct Scheme {
  enum Kind { kNone, kFree, kSeries, kGrid };
  Kind kind = kFree;
  bool mirror = false;
  int rows = 0, cols = 0;
};

// A restricted permutation design over n rows: blocks are never crossed; within a block,
// plots move as wholes by the plot scheme (they then have one size) and the rows of each
// plot move within it by the within scheme, the same way in every plot when `constant`.
// Without plots the within scheme moves the rows of the whole block.
struct Design {
  int n = 0;
  Vector<int> block;  // per row, 0-based; empty: the rows are one block
  Vector<int> plot;   // per row, 0-based; empty: no plots
  Scheme within, plots;
  bool constant = false;
};

// The number of distinct row orders of a design, the unchanged one included, as a
// double (it can be astronomical). Mirrors count only for series and grid sides of at
// least three, where they give new orders.
double design_size(const Design &design);

// The rows of a design by stratum: those of each block in row order, and those of each
// plot of each block (plots in order of their first row).
struct DesignRows {
  Vector<Vector<int>> blocks;
  Vector<Vector<Vector<int>>> plots;
};
DesignRows design_rows(const Design &design);

// A source of row orders: next() writes the n rows (0-based) of one permutation, row
// order[r] going to position r. start() begins a test, which then takes count() orders.
class RowOrders {
 public:
  virtual ~RowOrders() = default;
  virtual long count() const = 0;
  virtual void start() = 0;
  virtual void next(int *order) = 0;
  // All count() orders of the test, one after another, when they were drawn before it
  // (next() then hands out copies of them in turn); else null.
  virtual const int *drawn() const { return nullptr; }
};

// partners[k] = shuffle_partner_of_draw(draws[k], top - k) for k < count: the swap
// partners of a descending shuffle from row `top`, in one pass over its 15-bit draws.
void shuffle_partners(const int *draws, int count, int top, int *partners);

// The library's own: Fisher-Yates shuffles that continue from the order the last one
// left, each index from a 15-bit draw of R's generator, or of `generator`, a copy of it
// that the caller owns (which may then draw on any thread).
class LibraryShuffles : public RowOrders {
 public:
  LibraryShuffles(int n, long count, MersenneTwister *generator = nullptr);
  long count() const override { return count_; }
  void start() override;
  void next(int *order) override;

 private:
  int n_;
  long count_;
  MersenneTwister *generator_;
  Vector<int> current_;   // the order the last shuffle left (0-based rows)
  Vector<int> draws_;     // one shuffle's 15-bit draws
  Vector<int> partners_;  // and its swap partners
};

// The global test's: Fisher-Yates shuffles that continue from the last order, each
// index drawn as sample() draws one.
class IndexShuffles : public RowOrders {
 public:
  IndexShuffles(int n, long count);
  long count() const override { return count_; }
  void start() override;
  void next(int *order) override;

 private:
  int n_;
  long count_;
  Vector<int> current_;
};

// Row orders drawn before the test that takes them: `count` of n rows each (0-based),
// one after another, handed out in turn. The orders are only read, and must outlive the
// source.
class DrawnOrders : public RowOrders {
 public:
  DrawnOrders(const int *orders, long count, int n) : orders_(orders), count_(count), n_(n) {}
  long count() const override { return count_; }
  void start() override { next_ = 0; }
  void next(int *order) override;
  const int *drawn() const override { return orders_; }

 private:
  const int *orders_;
  long count_;
  int n_;
  long next_ = 0;
};

// Random row orders of a design, each drawn afresh with R's generator.
class DesignDraws : public RowOrders {
 public:
  DesignDraws(const Design &design, long count);
  long count() const override { return count_; }
  void start() override {}
  void next(int *order) override;

 private:
  Design design_;
  long count_;
  DesignRows rows_;
  Vector<int> plot_order_, within_, scratch_;
};

// Every row order of a small design but the unchanged one, in a fixed order, the same for
// every test; nothing is drawn.
class DesignEnumeration : public RowOrders {
 public:
  explicit DesignEnumeration(const Design &design);
  long count() const override { return total_ - 1; }
  void start() override { index_ = 0; }
  void next(int *order) override;

 private:
  Design design_;
  DesignRows rows_;
  long total_ = 1, index_ = 0;
  Vector<double> radix_;  // the sizes of the design's factors, in the order of next()
  Vector<int> plot_order_, within_, scratch_;
};

// The rows of a matrix of row orders the caller gives (`count` x n, column after column
// as R stores it, rows 1-based), the same for every test. The matrix is only read, and
// must outlive the source.
class GivenOrders : public RowOrders {
 public:
  GivenOrders(const int *orders, long count, int n) : orders_(orders), count_(count), n_(n) {}
  long count() const override { return count_; }
  void start() override { next_ = 0; }
  void next(int *order) override;

 private:
  const int *orders_;
  long count_;
  int n_;
  long next_ = 0;
};

}  // namespace varsift

#endif
