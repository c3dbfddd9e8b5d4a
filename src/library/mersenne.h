// R's default uniform generator, Mersenne-Twister as R runs it, reproduced in plain C++
// so that a call can draw many values without entering R for each (R's unif_rand()
// costs about 4.5 ns a draw from compiled code, R_unif_index() about 35 ns). From the
// same state it gives the same doubles as unif_rand() and the same indices as
// R_unif_index(), and leaves the same state: R's state words go in and come back out
// as .Random.seed holds them (the position first, then the 624 words).
#ifndef VARSIFT_MERSENNE_H
#define VARSIFT_MERSENNE_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace varsift {

class MersenneTwister {
 public:
  static constexpr int kWords = 624;
  // .Random.seed[2 .. 626] of R's Mersenne-Twister: the position, then the words.
  static constexpr int kSeedWords = kWords + 1;

  void load(const int *seed) {
    position_ = seed[0];
    for (int i = 0; i < kWords; ++i) words_[i] = static_cast<std::uint32_t>(seed[i + 1]);
  }
  void store(int *seed) const {
    seed[0] = position_;
    for (int i = 0; i < kWords; ++i) seed[i + 1] = static_cast<int>(words_[i]);
  }

  // unif_rand(): the next 32-bit output over 2^32, and never 0 (R's fixup).
  double uniform() { return uniform_of(next_word()); }
  // The next `count` values of uniform(), a run of words at a time: the same values,
  // without the position's check for each.
  void uniforms(double *out, long count) {
    while (count > 0) {
      if (position_ >= kWords || position_ < 0) refill();
      const long run = std::min<long>(count, kWords - position_);
      const std::uint32_t *words = words_ + position_;
      for (long k = 0; k < run; ++k) out[k] = uniform_of(tempered(words[k]));
      position_ += static_cast<int>(run);
      out += run;
      count -= run;
    }
  }

  // R_unif_index(n) under the sample kind "Rejection" (R's default since 3.6.0):
  // integers of ceil(log2(n)) bits, built 16 bits to a uniform, until one is below n;
  // under "Rounding", floor(n u).
  int index(int n, bool rejection) {
    if (!rejection) return static_cast<int>(std::floor(n * uniform()));
    if (n <= 0) return 0;
    // ceil(log2(n)), which R takes of a double: exact for every int, powers of two
    // included.
    const int bits = n <= 1 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(n - 1));
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    for (;;) {
      std::uint64_t v = 0;
      // floor(65536 u) of a uniform is the upper half of its word: u is the word over
      // 2^32, and the fixup of a zero word gives 0 too.
      for (int k = 0; k <= bits; k += 16) v = 65536 * v + (next_word() >> 16);
      v &= mask;
      if (v < static_cast<std::uint64_t>(n)) return static_cast<int>(v);
    }
  }

 private:
  static constexpr int kShift = 397;
  static constexpr std::uint32_t kMatrix = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;

  static double uniform_of(std::uint32_t word) {
    const double x = static_cast<double>(word) * 2.3283064365386963e-10;
    return x <= 0.0 ? 0.5 * 2.328306437080797e-10 : x;
  }
  static std::uint32_t tempered(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
  }
  std::uint32_t next_word() {
    if (position_ >= kWords || position_ < 0) refill();
    return tempered(words_[position_++]);
  }

  // The next 624 words at once, as R's MT_genrand() makes them when its position
  // reaches the end (a position of 625 first seeds the words with R's fixed seed 4357).
  void refill() {
    if (position_ == kWords + 1) seed_words(4357);
    const auto twist = [](std::uint32_t a, std::uint32_t b, std::uint32_t far) {
      const std::uint32_t y = (a & kUpper) | (b & kLower);
      return far ^ (y >> 1) ^ ((y & 1U) ? kMatrix : 0U);
    };
    int k = 0;
    for (; k < kWords - kShift; ++k) words_[k] = twist(words_[k], words_[k + 1], words_[k + kShift]);
    for (; k < kWords - 1; ++k) words_[k] = twist(words_[k], words_[k + 1], words_[k + kShift - kWords]);
    words_[kWords - 1] = twist(words_[kWords - 1], words_[0], words_[kShift - 1]);
    position_ = 0;
  }

  // R's MT_sgenrand().
  void seed_words(std::uint32_t seed) {
    for (int i = 0; i < kWords; ++i) {
      words_[i] = seed & 0xffff0000U;
      seed = 69069 * seed + 1;
      words_[i] |= (seed & 0xffff0000U) >> 16;
      seed = 69069 * seed + 1;
    }
    position_ = kWords;
  }

  std::uint32_t words_[kWords] = {};
  int position_ = kWords;
};

}  // namespace varsift

#endif
