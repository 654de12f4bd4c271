// Pearson chi-square statistics of the two contingency tables of the scan,
// written once for every engine: the reference host loop, the SIMD kernels
// (instantiated with GCC vector types, one lane per pair) and the CUDA kernel.
//
// Every table cell starts from a pseudo-count of 1, so every expected count is
// positive and the statistic is finite and non-negative.
//
// Precision: IEEE single precision, every operation rounded on its own, in
// exactly the order written here. The order fixes the last bits of the
// statistic, and the last bits decide ties in the ranking of pairs, so
// nothing may reassociate, contract (FMA) or approximate these operations:
// the build uses -ffp-contract=off and nvcc -fmad=false with IEEE division.
// A lane-wise vector instantiation performs the same IEEE operation on each
// lane and therefore gives the same bits as the scalar one.
#pragma once

#include "common/hd.h"

namespace pairscan {

// 2 x 3 table of phenotype by genotype for one SNP. Real is float (or a vector
// of floats); a* are the case counters, b* the control counters, each already
// including its pseudo-count.
//   ra = (a0 + a1) + a2, rb = (b0 + b1) + b2, N = ra + rb, c_g = a_g + b_g
//   e = (c_g * r) / N, term = ((o - e) * (o - e)) / e
//   S = ((((xa0 + xa1) + xa2) + xb0) + xb1) + xb2
template <class Real>
static inline HD Real single_snp_chisq(Real a0, Real a1, Real a2, Real b0,
                                       Real b1, Real b2) {
  const Real ra = (a0 + a1) + a2;
  const Real rb = (b0 + b1) + b2;
  const Real c0 = a0 + b0;
  const Real c1 = a1 + b1;
  const Real c2 = a2 + b2;
  const Real n = ra + rb;
  const Real ea0 = (c0 * ra) / n, ea1 = (c1 * ra) / n, ea2 = (c2 * ra) / n;
  const Real eb0 = (c0 * rb) / n, eb1 = (c1 * rb) / n, eb2 = (c2 * rb) / n;
  const Real da0 = a0 - ea0, da1 = a1 - ea1, da2 = a2 - ea2;
  const Real db0 = b0 - eb0, db1 = b1 - eb1, db2 = b2 - eb2;
  const Real xa0 = (da0 * da0) / ea0, xa1 = (da1 * da1) / ea1,
             xa2 = (da2 * da2) / ea2;
  const Real xb0 = (db0 * db0) / eb0, xb1 = (db1 * db1) / eb1,
             xb2 = (db2 * db2) / eb2;
  return ((((xa0 + xa1) + xa2) + xb0) + xb1) + xb2;
}

// Number of cells of the joint-genotype table of a pair: the anchor's
// genotype g times three plus the partner's genotype h.
constexpr int joint_cells = 9;

// 2 x 9 table of phenotype by the pair's joint genotype. case_cells[g*3+h]
// and control_cells[g*3+h] are the counters (pseudo-count included), already
// converted to Real; case_total, control_total and grand_total are the
// integer sums of the counters converted to Real (not sums of the converted
// cells: the two differ once a count passes 2^24).
// Per cell, in the order (0,0), (0,1), ... (2,2):
//   c = A + B; ea = (ra * c) / N; eb = (rb * c) / N
//   S = S + (((A - ea) * (A - ea)) / ea + ((B - eb) * (B - eb)) / eb)
template <class Real>
static inline HD Real pair_chisq(const Real* case_cells,
                                 const Real* control_cells, Real case_total,
                                 Real control_total, Real grand_total) {
  Real statistic = Real{};
  HD_UNROLL
  for (int cell = 0; cell < joint_cells; ++cell) {
    const Real observed_case = case_cells[cell];
    const Real observed_control = control_cells[cell];
    const Real column_total = observed_case + observed_control;
    const Real expected_case = (case_total * column_total) / grand_total;
    const Real expected_control = (control_total * column_total) / grand_total;
    const Real diff_case = observed_case - expected_case;
    const Real diff_control = observed_control - expected_control;
    const Real term_case = (diff_case * diff_case) / expected_case;
    const Real term_control = (diff_control * diff_control) / expected_control;
    statistic = statistic + (term_case + term_control);
  }
  return statistic;
}

// The pair statistic from the 18 integer counters (pseudo-counts included):
// the totals summed as integers, then every value converted to float,
// rounding to nearest, and pair_chisq.
template <class Count>
static inline HD float pair_chisq_of_counts(const Count* case_counts,
                                            const Count* control_counts) {
  Count case_total = 0;
  Count control_total = 0;
  float case_cells[joint_cells];
  float control_cells[joint_cells];
  HD_UNROLL
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_total += case_counts[cell];
    control_total += control_counts[cell];
    case_cells[cell] = static_cast<float>(case_counts[cell]);
    control_cells[cell] = static_cast<float>(control_counts[cell]);
  }
  return pair_chisq(case_cells, control_cells, static_cast<float>(case_total),
                    static_cast<float>(control_total),
                    static_cast<float>(case_total + control_total));
}

}  // namespace pairscan
