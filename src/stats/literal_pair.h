// The pair statistic counted in the most literal way, straight from the byte
// matrix: the reference every faster engine is tested against, and the body
// of the literal CUDA kernel.
#pragma once

#include <cstdint>

#include "common/hd.h"
#include "genotype/genotype_sink.h"
#include "stats/contingency.h"

namespace pairscan {

// Statistic of the pair (anchor, anchor + offset). `genotypes` is the
// individual-major code matrix, `snps` bytes per row; case rows are
// 0 ... cases - 1, control rows cases ... cases + controls - 1. A row with a
// missing genotype in either column counts in neither table.
static inline HD float literal_pair_statistic(const uint8_t* genotypes,
                                              uint64_t snps, uint64_t cases,
                                              uint64_t controls,
                                              uint64_t anchor,
                                              uint64_t offset) {
  int64_t case_counts[joint_cells];
  int64_t control_counts[joint_cells];
  HD_UNROLL
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_counts[cell] = 1;
    control_counts[cell] = 1;
  }
  const uint64_t partner = anchor + offset;
  for (uint64_t row = 0; row < cases + controls; ++row) {
    const uint8_t g = genotypes[row * snps + anchor];
    const uint8_t h = genotypes[row * snps + partner];
    if (g >= genotype_codes || h >= genotype_codes) continue;
    const int counted = g * genotype_codes + h;
    const bool is_case = row < cases;
    // Every counter is compared with the row's cell rather than indexed by
    // it: unrolled, the 18 counters are scalars, and a GPU thread keeps them
    // in registers with no stack frame.
    HD_UNROLL
    for (int cell = 0; cell < joint_cells; ++cell) {
      case_counts[cell] += (is_case && cell == counted) ? 1 : 0;
      control_counts[cell] += (!is_case && cell == counted) ? 1 : 0;
    }
  }
  return pair_chisq_of_counts(case_counts, control_counts);
}

}  // namespace pairscan
