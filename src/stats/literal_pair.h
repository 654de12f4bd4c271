// The pair's counts and statistics counted in the most literal way, straight
// from the byte matrix: the reference every faster engine is tested against,
// and the body of the literal CUDA kernel.
#pragma once

#include <cstdint>

#include "common/hd.h"
#include "genotype/genotype_sink.h"
#include "stats/contingency.h"
#include "stats/interaction_bound.h"

namespace pairscan {

// The 18 joint-genotype counts of the pair (anchor, anchor + offset), each
// from `start` up (1: the pseudo-counts of the joint test; 0: raw).
// `genotypes` is the individual-major code matrix, `snps` bytes per row;
// case rows are 0 ... cases - 1, control rows cases ... cases + controls - 1.
// A row with a missing genotype in either column counts in neither table.
static inline HD void literal_pair_counts(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                                          uint64_t controls, uint64_t anchor, uint64_t offset,
                                          int64_t start, int64_t* case_counts,
                                          int64_t* control_counts) {
  HD_UNROLL
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_counts[cell] = start;
    control_counts[cell] = start;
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
}

// The joint test's statistic of the pair (anchor, anchor + offset).
static inline HD float literal_pair_statistic(const uint8_t* genotypes,
                                              uint64_t snps, uint64_t cases,
                                              uint64_t controls,
                                              uint64_t anchor,
                                              uint64_t offset) {
  int64_t case_counts[joint_cells];
  int64_t control_counts[joint_cells];
  literal_pair_counts(genotypes, snps, cases, controls, anchor, offset, 1, case_counts,
                      control_counts);
  return pair_chisq_of_counts(case_counts, control_counts);
}

// The interaction test's key of the pair (stats/interaction_bound.h), as a
// float.
static inline HD float literal_interaction_key(const uint8_t* genotypes, uint64_t snps,
                                               uint64_t cases, uint64_t controls,
                                               uint64_t anchor, uint64_t offset,
                                               const double* nlogn) {
  int64_t case_counts[joint_cells];
  int64_t control_counts[joint_cells];
  literal_pair_counts(genotypes, snps, cases, controls, anchor, offset, 0, case_counts,
                      control_counts);
  return static_cast<float>(interaction_bound(case_counts, control_counts, nlogn));
}

}  // namespace pairscan
