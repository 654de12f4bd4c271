#include "stats/quantitative_trait.h"

#include <cmath>

namespace pairscan {

quantised_trait quantise_trait(const std::vector<double>& phenotypes) {
  quantised_trait trait;
  double total = 0.0;
  for (const double value : phenotypes) total += value;
  trait.centre = phenotypes.empty() ? 0.0 : total / static_cast<double>(phenotypes.size());
  double widest = 0.0;
  for (const double value : phenotypes) widest = std::fmax(widest, std::fabs(value - trait.centre));
  // The largest power of two that keeps widest * scale within the limit.
  int exponent = 0;
  if (widest > 0.0) {
    std::frexp(widest, &exponent);  // widest < 2^exponent
    exponent = quantised_trait_bits - exponent;
  }
  trait.scale = std::ldexp(1.0, exponent);
  trait.values.reserve(phenotypes.size());
  for (const double value : phenotypes) {
    const int64_t q = static_cast<int64_t>(std::nearbyint((value - trait.centre) * trait.scale));
    trait.values.push_back(q);
    trait.sum_squares += static_cast<square_sum>(q) * q;
  }
  return trait;
}

}  // namespace pairscan
