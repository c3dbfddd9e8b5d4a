// libFuzzer harness of forwardsel: small tables and every parameter made from the fuzz
// bytes, within what the entry point asks of its caller (n >= 1, m >= 0, p >= 1, input
// arrays of n m and n p cells, output arrays of at least m cells). The output arrays
// have exactly max(m, 1) cells on the heap, so AddressSanitizer catches a write past
// them. After each call the harness checks what the library promises:
//   - no R error: with dimensions in range none is possible but a failed
//     decomposition, and LAPACK decomposes every finite table (tables with infinite
//     or NaN cells are not handed to it);
//   - the call ends (libFuzzer's -timeout reports one that does not);
//   - the generator is loaded and stored once, and advances by nperm (n - 1) draws for
//     every permutation test that ran;
//   - X and Y are unchanged;
//   - the console holds "Testing variable i" for i = 1..s, then only stop lines;
//   - at most min(m, K, n - 1) steps; cells of steps that did not complete are
//     untouched; written order cells are distinct columns 1..m, or 0 for a step that
//     the alpha rule rejected; p-values are (count + 1) / (nperm + 1) in
//     [1 / (nperm + 1), 1]; R squared is above 0 and, for tables of moderate
//     magnitude, at most 1 up to rounding.
// A broken promise prints the case and aborts, which libFuzzer reports as a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "r_doubles.h"
#include "varsift.h"

namespace {

constexpr double kUntouched = -4242.5;
constexpr int kUntouchedOrder = -4242;

struct Case {
  int n = 1, m = 0, p = 1, nperm = 0, K = 0, dfextra = 0;
  double R2thresh = 0, adjR2thresh = 0, R2more = 0, alpha = 0;
  std::vector<double> x, y;
  std::uint64_t seed = 0;
};

// A double for a stop parameter: the boundaries of every rule and the values that
// break arithmetic, or any double at all.
double stop_parameter(FuzzedDataProvider &in) {
  static const double special[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   0.05,
                                   0.5,
                                   0.99,
                                   2.0,
                                   std::nextafter(0.0, 1.0),
                                   std::nextafter(1.0, 2.0),
                                   std::nextafter(1.0, 0.0),
                                   1e-300,
                                   1e300,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return in.PickValueInArray(special);
    case 1: return in.ConsumeFloatingPointInRange<double>(-0.5, 1.5);
    default: return in.ConsumeFloatingPoint<double>();
  }
}

int count_parameter(FuzzedDataProvider &in, int low, int high) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    return in.PickValueInArray({std::numeric_limits<int>::min(), -1000000, 1000000, std::numeric_limits<int>::max()});
  return in.ConsumeIntegralInRange<int>(low, high);
}

// Cells of one table: mostly ordinary values at a scale chosen per table, with
// repeated cells (constant and duplicated columns), zeros, and extreme values.
void fill(FuzzedDataProvider &in, std::vector<double> &cells, int cols) {
  const double scale = in.PickValueInArray({1.0, 1e-150, 1e-300, 1e150, 1e300, 1e6});
  for (std::size_t i = 0; i < cells.size(); ++i) {
    double v;
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 8: v = std::numeric_limits<double>::quiet_NaN(); break;
      case 9: v = std::numeric_limits<double>::infinity(); break;
      case 10: v = -std::numeric_limits<double>::infinity(); break;
      case 11: v = 0.0; break;
      case 12: v = std::numeric_limits<double>::denorm_min(); break;
      case 13: v = i >= 1 ? cells[i - 1] : 1.0; break;  // the cell to the left, or above
      case 14: v = i >= static_cast<std::size_t>(cols) ? cells[i - cols] : -1.0; break;
      case 15: v = in.ConsumeFloatingPoint<double>(); break;
      default: v = scale * in.ConsumeFloatingPointInRange<double>(-1.0, 1.0); break;
    }
    cells[i] = v;
  }
}

Case decode(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Case c;
  c.n = in.ConsumeIntegralInRange<int>(1, 12);
  c.m = in.ConsumeIntegralInRange<int>(0, 8);
  c.p = in.ConsumeIntegralInRange<int>(1, 4);
  c.nperm = in.ConsumeIntegralInRange<int>(-2, 20);
  c.K = count_parameter(in, -2, 10);
  c.dfextra = in.ConsumeIntegralInRange<int>(-3, 3);
  c.R2thresh = stop_parameter(in);
  c.adjR2thresh = stop_parameter(in);
  c.R2more = stop_parameter(in);
  c.alpha = stop_parameter(in);
  c.seed = in.ConsumeIntegral<std::uint64_t>();
  c.x.resize(static_cast<std::size_t>(c.n) * c.m);
  c.y.resize(static_cast<std::size_t>(c.n) * c.p);
  fill(in, c.x, c.m);
  fill(in, c.y, c.p);
  return c;
}

// Finite cells of moderate magnitude: there the table R squared is a squared
// correlation and cannot leave [0, 1] by more than rounding.
bool moderate(const std::vector<double> &cells) {
  return std::all_of(cells.begin(), cells.end(), [](double v) {
    const double a = std::fabs(v);
    return a == 0.0 || (a >= 1e-100 && a <= 1e100);
  });
}

struct Output {
  explicit Output(int cells)
      : pvalue(new double[cells]), Fvalue(new double[cells]), R2cum(new double[cells]),
        adjR2cum(new double[cells]), order(new int[cells]) {
    std::fill_n(pvalue.get(), cells, kUntouched);
    std::fill_n(Fvalue.get(), cells, kUntouched);
    std::fill_n(R2cum.get(), cells, kUntouched);
    std::fill_n(adjR2cum.get(), cells, kUntouched);
    std::fill_n(order.get(), cells, kUntouchedOrder);
  }
  std::unique_ptr<double[]> pvalue, Fvalue, R2cum, adjR2cum;
  std::unique_ptr<int[]> order;
};

void describe(const Case &c) {
  std::fprintf(stderr, "n = %d, m = %d, p = %d, nperm = %d, K = %d, dfextra = %d\n", c.n, c.m, c.p, c.nperm, c.K,
               c.dfextra);
  std::fprintf(stderr, "R2thresh = %.17g, adjR2thresh = %.17g, R2more = %.17g, alpha = %.17g\n", c.R2thresh,
               c.adjR2thresh, c.R2more, c.alpha);
  std::fprintf(stderr, "X:");
  for (double v : c.x) std::fprintf(stderr, " %.17g", v);
  std::fprintf(stderr, "\nY:");
  for (double v : c.y) std::fprintf(stderr, " %.17g", v);
  std::fprintf(stderr, "\n");
}

[[noreturn]] void broken(const Case &c, const Output &out, const std::string &what) {
  std::fprintf(stderr, "\nforwardsel fuzz: %s\n", what.c_str());
  describe(c);
  std::fprintf(stderr, "console:\n%s", rtest::host().console.c_str());
  std::fprintf(stderr, "error stream: %s\n", rtest::host().error_stream.c_str());
  for (int i = 0; i < std::max(c.m, 1); ++i)
    std::fprintf(stderr, "cell %d: order %d, R2cum %.17g, adjR2cum %.17g, F %.17g, p %.17g\n", i, out.order[i],
                 out.R2cum[i], out.adjR2cum[i], out.Fvalue[i], out.pvalue[i]);
  std::abort();
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated line
  return lines;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// Steps started, from the console, after checking its shape.
int check_console(const Case &c, const Output &out) {
  const std::string &console = rtest::host().console;
  if (!console.empty() && console.back() != '\n') broken(c, out, "a console line without its newline");
  const std::vector<std::string> lines = lines_of(console);
  int steps = 0;
  std::size_t l = 0;
  for (; l < lines.size() && starts_with(lines[l], "Testing variable "); ++l)
    if (lines[l] != "Testing variable " + std::to_string(++steps)) broken(c, out, "steps out of sequence");
  int stop_lines = 0;
  for (; l < lines.size(); ++l, ++stop_lines)
    if (!starts_with(lines[l], "Procedure stopped")) broken(c, out, "a line after the stop lines: " + lines[l]);
  if (stop_lines > 4) broken(c, out, "more than four stop lines");
  return steps;
}

bool is_pvalue(double p, int nperm) {
  if (nperm <= 0) return p == 1.0;
  const double count = p * (nperm + 1.0);
  return p >= 1.0 / (nperm + 1.0) && p <= 1.0 && std::fabs(count - std::round(count)) < 1e-6;
}

void check(const Case &c, const Output &out, const std::string &error) {
  const rtest::HostRecord &host = rtest::host();
  if (!error.empty()) broken(c, out, "R error: " + error);
  if (host.rng_loads != 1 || host.rng_stores != 1) broken(c, out, "generator not bracketed once");

  const int steps = check_console(c, out);
  const long most = std::min({static_cast<long>(c.m), std::max(0L, static_cast<long>(c.K)), c.n - 1L});
  if (steps > most) broken(c, out, "more steps than min(m, K, n - 1)");

  const bool alpha_line = host.console.find("(alpha criteria)") != std::string::npos;
  std::vector<bool> seen(c.m + 1, false);
  int tests_run = 0;
  for (int i = 0; i < std::max(c.m, 1); ++i) {
    const bool untouched = out.order[i] == kUntouchedOrder && out.pvalue[i] == kUntouched &&
                           out.Fvalue[i] == kUntouched && out.R2cum[i] == kUntouched && out.adjR2cum[i] == kUntouched;
    const bool last = i == steps - 1;
    if (out.pvalue[i] != kUntouched) ++tests_run;
    if (i >= steps || (last && untouched)) {
      // A step not started, or one that ended before recording anything (gain rule,
      // nothing left to explain).
      if (!untouched) broken(c, out, "a cell of a step that did not complete was written");
      continue;
    }
    const int column = out.order[i];
    if (column == 0) {
      if (!(last && alpha_line && out.pvalue[i] > c.alpha)) broken(c, out, "order 0 without the alpha rule");
    } else if (column < 1 || column > c.m || seen[column]) {
      broken(c, out, "order cell not a new column in 1..m");
    } else {
      seen[column] = true;
    }
    if (!is_pvalue(out.pvalue[i], c.nperm)) broken(c, out, "p-value not (count + 1) / (nperm + 1)");
    if (!(out.R2cum[i] > 0.0)) broken(c, out, "R squared of a chosen variable not above 0");
    if (moderate(c.x) && moderate(c.y) && out.R2cum[i] > 1.0 + 1e-9) broken(c, out, "R squared above 1");
  }
  if (alpha_line && (steps == 0 || out.order[steps - 1] != 0)) broken(c, out, "alpha line without order 0");
  const long draws = static_cast<long>(tests_run) * std::max(c.nperm, 0) * (c.n - 1);
  if (host.draws != draws) broken(c, out, "draws not nperm (n - 1) per test: " + std::to_string(host.draws));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Case c = decode(data, size);
  // To see the case behind an input: VARSIFT_FUZZ_SHOW=1 forwardsel_fuzzer FILE
  static const bool show = std::getenv("VARSIFT_FUZZ_SHOW") != nullptr;
  if (show) describe(c);
  const std::vector<double> x_before = c.x, y_before = c.y;
  // The input arrays on the heap at their exact sizes too.
  std::unique_ptr<double[]> x(new double[c.x.size()]), y(new double[c.y.size()]);
  std::copy(c.x.begin(), c.x.end(), x.get());
  std::copy(c.y.begin(), c.y.end(), y.get());
  Output out(std::max(c.m, 1));
  rtest::reset();
  rtest::seed_draws(c.seed);
  Case args = c;  // the entry point takes every scalar by pointer
  std::string error;
  try {
    forwardsel(x.get(), y.get(), &args.n, &args.m, &args.p, out.pvalue.get(), out.order.get(), out.Fvalue.get(),
               &args.nperm, out.R2cum.get(), out.adjR2cum.get(), &args.K, &args.R2thresh, &args.adjR2thresh,
               &args.R2more, &args.dfextra, &args.alpha);
  } catch (const rtest::RError &e) {
    error = e.what();
  }
  const auto same = [](const double *a, const std::vector<double> &b) {
    return b.empty() || std::memcmp(a, b.data(), sizeof(double) * b.size()) == 0;
  };
  if (!same(x.get(), x_before) || !same(y.get(), y_before)) broken(c, out, "X or Y changed");
  const double given[] = {c.R2thresh, c.adjR2thresh, c.R2more, c.alpha},
               after[] = {args.R2thresh, args.adjR2thresh, args.R2more, args.alpha};
  if (args.n != c.n || args.m != c.m || args.p != c.p || args.nperm != c.nperm || args.K != c.K ||
      args.dfextra != c.dfextra || std::memcmp(given, after, sizeof given) != 0)
    broken(c, out, "a scalar argument changed");
  check(c, out, error);
  if (show) std::fprintf(stderr, "console:\n%s\n", rtest::host().console.c_str());
  return 0;
}
