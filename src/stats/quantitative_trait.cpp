#include "stats/quantitative_trait.h"

#include <algorithm>
#include <cmath>

namespace pairscan {

quantised_trait quantise_trait(const std::vector<double>& phenotypes) {
  quantised_trait trait;
  const double n = static_cast<double>(phenotypes.size());
  double total = 0.0;
  for (const double value : phenotypes) total += value;
  trait.centre = phenotypes.empty() ? 0.0 : total / n;
  if (!std::isfinite(trait.centre)) {
    // Values near the largest double, whose sum overflows: the mean of the
    // values divided first.
    trait.centre = 0.0;
    for (const double value : phenotypes) trait.centre += value / n;
  }
  double widest = 0.0;
  for (const double value : phenotypes) widest = std::fmax(widest, std::fabs(value - trait.centre));
  // The largest power of two that keeps widest * scale within the limit.
  int exponent = 0;
  if (widest > 0.0) {
    std::frexp(widest, &exponent);  // widest < 2^exponent
    exponent = quantised_trait_bits - exponent;
  }
  trait.exponent = exponent;
  trait.values.reserve(phenotypes.size());
  for (const double value : phenotypes) {
    // ldexp, not a product with 2^e: for a trait of values below 2^-994,
    // 2^e is past the largest double.
    const int64_t q =
        static_cast<int64_t>(std::nearbyint(std::ldexp(value - trait.centre, exponent)));
    trait.values.push_back(q);
    trait.sum_squares += static_cast<square_sum>(q) * q;
  }
  return trait;
}

}  // namespace pairscan

namespace pairscan {

namespace {

// u of q at `shift`: q / 2^shift rounded half up, within the byte's range.
int64_t screen_value(int64_t q, int shift) {
  const int64_t rounded = shift == 0 ? q : (q + (int64_t{1} << (shift - 1))) >> shift;
  return std::clamp<int64_t>(rounded, -screen_value_limit, screen_value_limit);
}

// The looseness of the screen at `shift`: sum of r^2 / (4^shift sum of u^2)
// (infinite where every u is 0).
double screen_looseness(const std::vector<int64_t>& values, int shift) {
  double rest_squares = 0.0, screen_squares = 0.0;
  for (const int64_t q : values) {
    const int64_t u = screen_value(q, shift);
    const double r = static_cast<double>(q - u * (int64_t{1} << shift));
    rest_squares += r * r;
    screen_squares += static_cast<double>(u * u);
  }
  if (screen_squares == 0.0) return HUGE_VAL;
  return rest_squares / (std::ldexp(1.0, 2 * shift) * screen_squares);
}

}  // namespace

trait_split split_trait(const quantised_trait& trait) {
  trait_split split;
  double best = HUGE_VAL;
  for (int shift = 0; shift <= quantised_trait_bits; ++shift) {
    const double looseness = screen_looseness(trait.values, shift);
    if (looseness < best) {
      best = looseness;
      split.shift = shift;
    }
  }
  square_sum rest_squares = 0;
  for (const int64_t q : trait.values) {
    const int64_t u = screen_value(q, split.shift);
    const int64_t r = q - u * (int64_t{1} << split.shift);
    split.screen.push_back(u);
    split.rest.push_back(r);
    rest_squares += static_cast<square_sum>(r) * r;
    // Balanced digits: |r| <= 2^30 needs at most four.
    int64_t left = r;
    for (int k = 0; k < rest_digits; ++k) {
      const int64_t digit = ((left + 128) & 255) - 128;
      split.digits[k].push_back(static_cast<int8_t>(digit));
      left = (left - digit) / 256;
    }
  }
  // Rounded up: the double of the integer and the square root are each
  // within a relative 2^-53, which the factor covers many times over.
  split.rest_norm = std::sqrt(static_cast<double>(rest_squares)) * (1.0 + 0x1p-40);
  split.reciprocals.assign(trait.values.size() + 1, 0.0);
  for (size_t k = 1; k < split.reciprocals.size(); ++k) {
    split.reciprocals[k] = 1.0 / static_cast<double>(k);
  }
  return split;
}

}  // namespace pairscan
