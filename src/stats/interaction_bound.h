// The key of the interaction scan: an upper bound of a pair's interaction
// statistic (stats/interaction.h) from its 18 joint-genotype counts, cheap
// enough for every pair, so that only the pairs whose bound reaches the
// cutoff's statistic are fitted: the smaller of two bounds, the nested
// models' below and the Kirkwood superposition's (kirkwood_g2()), which is
// the tighter where the counts are many. Usable from host and device code.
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

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/hd.h"
#include "genotype/genotype_codes.h"

namespace pairscan {

// ln x for finite x > 0, by the same IEEE operations on host and device
// (the device's own log contracts into fused multiply-adds): x = m 2^e with
// m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...)
// with s = (m - 1) / (m + 1), |s| < 0.172, the series to s^23, whose
// remainder is below 2^-60; a relative error of a few 2^-53 in all.
static inline HD double bound_log(double x) {
  int exponent = 0;
  double m = frexp(x, &exponent);  // [0.5, 1)
  if (m < 0.70710678118654752440) {
    m = m * 2.0;
    exponent = exponent - 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double series = 1.0 / 23.0;
  HD_UNROLL
  for (int k = 21; k >= 1; k -= 2) series = 1.0 / k + s2 * series;
  return 0.69314718055994530942 * exponent + 2.0 * s * series;
}

// The Kirkwood superposition approximation's G^2 (as BOOST computes it):
// q[p][g][h] proportional to n[.][g][h] n[p][g][.] n[p][.][h] /
// (n[.][g][.] n[.][.][h] n[p][.][.]) has the form of the no-three-way model,
// so the fit of that model is at least as likely and the interaction G^2 at
// most this. With eta the sum of the unnormalised q and the sums of
// interaction_bound():
//   G^2_KSA = 2 (cells - joint columns - first cells - second cells
//                + first columns + second columns + rows - L(N) + N ln eta).
// Each q term is a product of counts, rounded once per operation: eta is
// within 6 * 2^-53 of itself, N ln eta within N (6 + 3) 2^-53 ln(N) of its
// value, inside the margin of interaction_bound().
template <class Count>
static inline HD double kirkwood_g2(const Count* case_counts, const Count* control_counts,
                                    double cells, double joint_columns, double first_cells,
                                    double second_cells, double first_columns,
                                    double second_columns, const double* nlogn) {
  const Count* groups[2] = {case_counts, control_counts};
  double rows = 0.0;
  Count total = 0;
  Count group_totals[2] = {0, 0};
  HD_UNROLL
  for (int p = 0; p < 2; ++p) {
    HD_UNROLL
    for (int cell = 0; cell < 9; ++cell) group_totals[p] += groups[p][cell];
    rows = rows + nlogn[group_totals[p]];
    total += group_totals[p];
  }
  if (total == 0) return 0.0;
  double eta = 0.0;
  HD_UNROLL
  for (int p = 0; p < 2; ++p) {
    HD_UNROLL
    for (int g = 0; g < 3; ++g) {
      const Count first = groups[p][3 * g] + groups[p][3 * g + 1] + groups[p][3 * g + 2];
      HD_UNROLL
      for (int h = 0; h < 3; ++h) {
        const Count second = groups[p][h] + groups[p][3 + h] + groups[p][6 + h];
        const Count joint = case_counts[3 * g + h] + control_counts[3 * g + h];
        if (first == 0 || second == 0 || joint == 0) continue;
        const Count column_g = case_counts[3 * g] + case_counts[3 * g + 1] +
                               case_counts[3 * g + 2] + control_counts[3 * g] +
                               control_counts[3 * g + 1] + control_counts[3 * g + 2];
        const Count column_h = case_counts[h] + case_counts[3 + h] + case_counts[6 + h] +
                               control_counts[h] + control_counts[3 + h] + control_counts[6 + h];
        eta = eta + (static_cast<double>(joint) * static_cast<double>(first) *
                     static_cast<double>(second)) /
                        (static_cast<double>(column_g) * static_cast<double>(column_h) *
                         static_cast<double>(group_totals[p]));
      }
    }
  }
  const double n = static_cast<double>(total);
  return 2.0 * ((((((((cells - joint_columns) - first_cells) - second_cells) + first_columns) +
                    second_columns) +
                   rows) -
                  nlogn[total]) +
                 n * bound_log(eta));
}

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
  const double nested = 2.0 * (joint - (first > second ? first : second));
  const double kirkwood =
      kirkwood_g2(case_counts, control_counts, cells, joint_columns, first_cells, second_cells,
                  first_columns, second_columns, nlogn);
  const double bound = kirkwood < nested ? kirkwood : nested;
  return bound > 0.0 ? bound : 0.0;
}

// n ln n for n = 0 ... individuals (0 for 0 and 1), each as std::log gives
// it times n: the table every host engine's bound reads.
std::vector<double> nlogn_table(uint64_t individuals);

}  // namespace pairscan
