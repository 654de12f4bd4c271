// A quantitative phenotype as the pair scan sums it: every individual's
// value centred and scaled by a power of two, then rounded to an integer,
//   q = round((y - centre) * 2^e),
// with e the largest integer for which every |q| stays within
// quantised_trait_limit (beyond the range of a double's own powers of two
// for a trait of tiny values, so q is taken by ldexp). The sums of q and q^2
// over any set of individuals are then exact integers, whatever order,
// thread or engine adds them, so every statistic built from them has the
// same bits everywhere.
//
// The tests of stats/linear_tests.h are unchanged by the centre and the
// scale (F and t are invariant under y -> a y + b); the coefficient and its
// standard error are divided by 2^e to give them in the units of y. The
// rounding moves each value by at most 2^-(e + 1), that is by at most 2^-31
// of the largest distance of a value from the mean.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pairscan {

// |q| <= 2^30: every sum of q over up to 2^22 individuals, and every
// partial sum of the engines' dot products, is an integer below 2^52 and so
// exact in double precision; sums of q^2 (up to 2^82) are 128-bit integers.
constexpr int quantised_trait_bits = 30;
// The most individuals a quantitative scan takes, for the same reason.
constexpr uint64_t quantitative_individuals_limit = uint64_t{1} << 22;

// A sum of q^2.
using square_sum = __int128;

// The double nearest an exact 128-bit integer, ties to even, as the
// compiler's own conversion gives it: by way of 64 bits where it fits, and
// beyond, from the top 63 bits of its size with a sticky bit for any below
// them (they round as the whole does: the double's last bit is ten places
// above the sticky one), scaled by the power of two.
inline double nearest_double(square_sum value) {
  const int64_t narrow = static_cast<int64_t>(value);
  if (narrow == value) return static_cast<double>(narrow);
  // Without a branch on the sign, which sums of either sign would
  // mispredict.
  using wide_bits = unsigned __int128;
  const wide_bits sign = static_cast<wide_bits>(value >> 127);  // all ones if negative
  const wide_bits size = (static_cast<wide_bits>(value) ^ sign) - sign;
  const uint64_t high = static_cast<uint64_t>(size >> 64);
  const int length = high != 0 ? 128 - __builtin_clzll(high) : 64;
  const int shift = length - 63;
  const uint64_t top = static_cast<uint64_t>(size >> shift) |
                       static_cast<uint64_t>((size & ((wide_bits{1} << shift) - 1)) != 0);
  const uint64_t scale_bits = static_cast<uint64_t>(1023 + shift) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, sizeof scale);
  // The sign back on the 63 bits (rounding to nearest is the same either
  // side of 0), and the power of two, exact.
  const uint64_t negative = static_cast<uint64_t>(sign);
  return static_cast<double>(static_cast<int64_t>((top ^ negative) - negative)) * scale;
}

struct quantised_trait {
  std::vector<int64_t> values;  // q, one per individual in analysis order
  double centre = 0.0;          // the mean of y, in double, in analysis order
  int exponent = 0;             // e
  square_sum sum_squares = 0;   // of q^2 over every individual
};

// The trait of `phenotypes` (finite values, analysis order).
quantised_trait quantise_trait(const std::vector<double>& phenotypes);

// The trait split for the fast scan's screen,
//   q = 2^shift u + r,  u = clamp(round(q / 2^shift), -127, 127),
// u a signed byte the screen's kernels sum, r the exact rest. The shift is
// the one that makes the rest smallest beside u (least sum of r^2 /
// (4^shift sum of u^2)), for a screen of F from u alone is loose by about
// ||r|| / (2^shift ||u||) (stats/linear_tests.h, screen_f_bound()). The
// rest is written in four balanced base-256 digits, each a signed byte
// (|r| <= 2^30 needs no more): r = sum over k of 256^k digit_k, for the
// exact sums of the pairs the screen passes, by the same kernels.
constexpr int screen_value_limit = 127;
constexpr int rest_digits = 4;
struct trait_split {
  int shift = 0;
  std::vector<int64_t> screen;              // u, per individual
  std::vector<int64_t> rest;                // r = q - 2^shift u
  std::vector<int8_t> digits[rest_digits];  // digit k of r, per individual
  double rest_norm = 0.0;                   // no less than sqrt(sum of r^2) over all
  // 1.0 / k for k = 1 ... individuals (0 at k = 0), rounded as the division
  // is: the screen's cells take them from here rather than divide.
  std::vector<double> reciprocals;
};

trait_split split_trait(const quantised_trait& trait);

}  // namespace pairscan
