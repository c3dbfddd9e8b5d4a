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

#include "cpu.h"

#if VARSIFT_X86
#include <immintrin.h>
#endif

namespace varsift {

#if VARSIFT_X86
// Eight state words from `words` on, tempered as MT_genrand() tempers each.
__attribute__((target("avx2"))) inline __m256i mersenne_tempered_avx2(const std::uint32_t *words) {
  const __m256i first = _mm256_set1_epi32(static_cast<int>(0x9d2c5680U)),
                second = _mm256_set1_epi32(static_cast<int>(0xefc60000U));
  __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
  y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
  y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), first));
  y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), second));
  return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
}

// The uniforms of the first state words of a run, eight at a time (it returns how many):
// the tempering in integer lanes, each word made a double exactly (as a signed word plus
// 2^31) and scaled by 2^-32 as the scalar code scales it, a zero word given R's fixup.
__attribute__((target("avx2"))) inline long mersenne_uniforms_avx2(const std::uint32_t *words, long run,
                                                                   double *out) {
  const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000U));
  const __m256d scale = _mm256_set1_pd(2.3283064365386963e-10), half_range = _mm256_set1_pd(2147483648.0),
                zero = _mm256_setzero_pd(), fixed = _mm256_set1_pd(0.5 * 2.328306437080797e-10);
  long k = 0;
  for (; k + 8 <= run; k += 8) {
    const __m256i y = mersenne_tempered_avx2(words + k);
    const __m256i shifted = _mm256_xor_si256(y, sign);
    const __m256d halves[2] = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(shifted)),
                               _mm256_cvtepi32_pd(_mm256_extracti128_si256(shifted, 1))};
    for (int h = 0; h < 2; ++h) {
      const __m256d x = _mm256_mul_pd(_mm256_add_pd(halves[h], half_range), scale);
      _mm256_storeu_pd(out + k + 4 * h, _mm256_blendv_pd(x, fixed, _mm256_cmp_pd(x, zero, _CMP_LE_OQ)));
    }
  }
  return k;
}

// The top kBits bits of the first tempered state words of a run, eight at a time (it
// returns how many): floor(2^kBits u) of their uniforms, since u is the word over 2^32
// (a zero word's fixup gives 0 too).
template <int kBits>
__attribute__((target("avx2"))) inline long mersenne_top_bits_avx2(const std::uint32_t *words, long run, int *out) {
  long k = 0;
  for (; k + 8 <= run; k += 8) {
    const __m256i y = mersenne_tempered_avx2(words + k);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), _mm256_srli_epi32(y, 32 - kBits));
  }
  return k;
}

// Eight words of the refill, from k on, each from its own old value, the old value of
// the next word and the word `far` (as the scalar refill takes them: the next words are
// read before any is written).
__attribute__((target("avx2"))) inline void mersenne_twist8_avx2(std::uint32_t *words, int k, const std::uint32_t *far) {
  const __m256i upper = _mm256_set1_epi32(static_cast<int>(0x80000000U)), lower = _mm256_set1_epi32(0x7fffffff),
                matrix = _mm256_set1_epi32(static_cast<int>(0x9908b0dfU)), one = _mm256_set1_epi32(1);
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + k)),
                b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + k + 1)),
                f = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(far));
  const __m256i y = _mm256_or_si256(_mm256_and_si256(a, upper), _mm256_and_si256(b, lower));
  const __m256i odd = _mm256_and_si256(_mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, one)), matrix);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(words + k), _mm256_xor_si256(_mm256_xor_si256(f, _mm256_srli_epi32(y, 1)), odd));
}
#endif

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

  // Whether both stand at the same place of the same stream.
  bool same_state(const MersenneTwister &other) const {
    return position_ == other.position_ && std::equal(words_, words_ + kWords, other.words_);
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
      long k = 0;
#if VARSIFT_X86
      if (wide_lanes()) k = mersenne_uniforms_avx2(words, run, out);
#endif
      for (; k < run; ++k) out[k] = uniform_of(tempered(words[k]));
      position_ += static_cast<int>(run);
      out += run;
      count -= run;
    }
  }

  // The 15-bit draws floor(32768 u) of the next `count` values of uniform().
  void int15s(int *out, long count) {
    while (count > 0) {
      if (position_ >= kWords || position_ < 0) refill();
      const long run = std::min<long>(count, kWords - position_);
      top_bits<15>(words_ + position_, run, out);
      position_ += static_cast<int>(run);
      out += run;
      count -= run;
    }
  }

  // The descending Fisher-Yates shuffle of the n `values` by R_unif_index(i + 1) for i =
  // n - 1 .. 1 under the sample kind "Rejection": the draws and the words of index(),
  // without its call and its branch for each try. A bound up to 2^15 takes one word a
  // try, its top 16 bits masked to the bound's bits: the words are tempered a run at a
  // time, and a try that is refused swaps a value with itself and keeps the bound.
  void shuffle_by_rejection(int *values, int n) {
    constexpr int kOneWordBound = 1 << 15, kRun = 64;
    int i = n - 1;
    for (; i >= kOneWordBound; --i) std::swap(values[i], values[index(i + 1, true)]);
    int high[kRun];
    while (i >= 1) {
      if (position_ >= kWords || position_ < 0) refill();
      const int run = std::min(kRun, kWords - position_);
      top_bits<16>(words_ + position_, run, high);
      int used = 0;
      for (; used < run && i >= 1; ++used) {
        // 2^ceil(log2(i + 1)) - 1: the bits of a draw below i + 1.
        const int mask = static_cast<int>(~0U >> __builtin_clz(static_cast<unsigned>(i)));
        const int v = high[used] & mask;
        const bool accepted = v <= i;
        std::swap(values[i], values[accepted ? v : i]);
        i -= accepted;
      }
      position_ += used;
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
  // The top kBits bits of the `run` words from `words` on, tempered.
  template <int kBits>
  static void top_bits(const std::uint32_t *words, long run, int *out) {
    long k = 0;
#if VARSIFT_X86
    if (wide_lanes()) k = mersenne_top_bits_avx2<kBits>(words, run, out);
#endif
    for (; k < run; ++k) out[k] = static_cast<int>(tempered(words[k]) >> (32 - kBits));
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
    // The first kWords - kShift words take their far word from the old ones, the others
    // from words already renewed, kWords - kShift behind: eight at a time either way,
    // a run never straddling the change.
    [[maybe_unused]] const bool wide = wide_lanes();  // used by the x86 code only
    int k = 0;
#if VARSIFT_X86
    if (wide)
      for (; k + 8 <= kWords - kShift; k += 8) mersenne_twist8_avx2(words_, k, words_ + k + kShift);
#endif
    for (; k < kWords - kShift; ++k) words_[k] = twist(words_[k], words_[k + 1], words_[k + kShift]);
#if VARSIFT_X86
    if (wide)
      for (; k + 8 <= kWords - 1; k += 8) mersenne_twist8_avx2(words_, k, words_ + k + kShift - kWords);
#endif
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
