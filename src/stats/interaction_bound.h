// The key of the interaction scan: an upper bound of a pair's interaction
// statistic (stats/interaction.h) from its 18 joint-genotype counts, cheap
// enough for every pair, so that only the pairs whose bound reaches the
// cutoff's statistic are fitted. Usable from host and device code.
//
// With n[p][g][h] the raw counts (no pseudo-counts) of phenotype group p and
// genotypes g, h over the individuals with both genotypes, a dot a sum over
// that index, and L(x) = x ln x (L(0) = 0):
//   J  = sum_pgh L(n[p][g][h]) - sum_gh L(n[.][g][h])
//   M1 = sum_pg  L(n[p][g][.]) - sum_g  L(n[.][g][.])
//   M2 = sum_ph  L(n[p][.][h]) - sum_h  L(n[.][.][h])
//   bound = 2 (J - max(M1, M2)).
// Why it bounds: the log-linear models [P1][P2][12] (no three-way term, the
// interaction test's), [P1][12] and [P2][12] are nested, the first in each
// of the others, so the interaction G^2 is at most the G^2 of [P1][12]
// against the saturated model, which has the closed form of the sum over g
// of the 2 x 3 tests of P by SNP2 within SNP1 = g: 2 (J - M1). That is
// G^2_joint - G^2_1, the likelihood-ratio statistic of the raw 2 x 9 table
// less that of SNP1's 2 x 3 margin over the same individuals (the terms of
// the phenotype totals cancel); likewise with SNP2.
//
// Precision: double, the terms summed in the fixed order above. Each L(n)
// is within 2^-52 L(n) of the true value (a table of n ln n computed once,
// or the device's own), the sums of at most 18 terms add at most 18 * 2^-53
// of the sum of their magnitudes, and every group of terms adds up to at
// most L(N) (L is superadditive), N the individuals: the computed bound is
// within 2^-46 * 12 L(N) < 2e-13 L(N) of the true one. interaction_key_margin()
// allows five times that.
#pragma once

#include <cstdint>
#include <vector>

#include "common/hd.h"
#include "genotype/genotype_codes.h"

namespace pairscan {

// Counts cell g * 3 + h of each group, as the engines hold them.
template <class Count>
static inline HD double interaction_bound(const Count* case_counts, const Count* control_counts,
                                          const double* nlogn) {
  double cells = 0.0;
  double joint_columns = 0.0;
  HD_UNROLL
  for (int cell = 0; cell < 9; ++cell) {
    cells = cells + (nlogn[case_counts[cell]] + nlogn[control_counts[cell]]);
    joint_columns = joint_columns + nlogn[case_counts[cell] + control_counts[cell]];
  }
  double first_cells = 0.0, first_columns = 0.0;
  double second_cells = 0.0, second_columns = 0.0;
  HD_UNROLL
  for (int g = 0; g < 3; ++g) {
    const Count case_first = case_counts[3 * g] + case_counts[3 * g + 1] + case_counts[3 * g + 2];
    const Count control_first =
        control_counts[3 * g] + control_counts[3 * g + 1] + control_counts[3 * g + 2];
    const Count case_second = case_counts[g] + case_counts[3 + g] + case_counts[6 + g];
    const Count control_second = control_counts[g] + control_counts[3 + g] + control_counts[6 + g];
    first_cells = first_cells + (nlogn[case_first] + nlogn[control_first]);
    first_columns = first_columns + nlogn[case_first + control_first];
    second_cells = second_cells + (nlogn[case_second] + nlogn[control_second]);
    second_columns = second_columns + nlogn[case_second + control_second];
  }
  const double joint = cells - joint_columns;
  const double first = first_cells - first_columns;
  const double second = second_cells - second_columns;
  const double bound = 2.0 * (joint - (first > second ? first : second));
  return bound > 0.0 ? bound : 0.0;
}

// n ln n for n = 0 ... individuals (0 for 0 and 1), each as std::log gives
// it times n: the table every host engine's bound reads.
std::vector<double> nlogn_table(uint64_t individuals);

}  // namespace pairscan
