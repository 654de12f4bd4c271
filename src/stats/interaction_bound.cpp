#include "stats/interaction_bound.h"

#include <cmath>

namespace pairscan {

std::vector<double> nlogn_table(uint64_t individuals) {
  std::vector<double> table(individuals + 1, 0.0);
  for (uint64_t n = 2; n <= individuals; ++n) {
    const double x = static_cast<double>(n);
    table[n] = x * std::log(x);
  }
  return table;
}

}  // namespace pairscan
