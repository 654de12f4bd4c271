// Likelihood-ratio test of the phenotype x SNP1 x SNP2 three-way interaction
// of a pair: does the pair's effect on the phenotype go beyond what the two
// SNPs do on their own (and beyond their linkage)? The 8-df joint test of
// stats/contingency.h asks whether the pair is associated at all, and a SNP
// with a strong main effect makes every pair it is in associated; this test
// does not.
//
// The table: n[p][g][h], the individuals of phenotype group p (0 cases,
// 1 controls) with genotype g at the first SNP and h at the second, without
// pseudo-counts; an individual missing either genotype is in no cell.
//
// The model: the log-linear model with every two-way term,
//   log m[p][g][h] = u + u_P(p) + u_1(g) + u_2(h)
//                      + u_P1(p,g) + u_P2(p,h) + u_12(g,h),
// against the saturated model. Its maximum-likelihood fit m has the observed
// phenotype x SNP1, phenotype x SNP2 and SNP1 x SNP2 margins and has no closed
// form; iterative proportional fitting (Deming and Stephan 1940; Bishop,
// Fienberg and Holland 1975, ch. 3) reaches it by scaling the fit to each of
// the three margins in turn.
//   G^2 = 2 * sum over cells with n > 0 of n * ln(n / m),
// referred to chi-square with df degrees of freedom; df = 4 = (2-1)(3-1)(3-1)
// when every cell has a positive fit.
//
// Empty cells. A cell is a structural zero when its fitted value is zero,
// which is so exactly when every table with the three observed two-way
// margins has a zero there (the support of the extended maximum-likelihood
// fit; Fienberg and Rinaldo 2012, Ann. Statist. 40:996). That is the case
// when one of its margins is zero (a genotype absent from a group, or a joint
// genotype absent from both groups), and also in a few sparse patterns that a
// zero margin forces on other cells. Without the second kind the fit only
// creeps towards zero over thousands of cycles while the statistic creeps
// towards its limit; so the structural zeros are found first, exactly, and
// fitting starts from zero on them and one elsewhere, which converges
// geometrically to the same fit. A table with the same margins differs from
// the observed one by +e[g][h] in the cases and -e[g][h] in the controls,
// with e summing to zero over every row and column. Take the graph on the six
// genotype classes with an edge g -> h for every positive controls' cell
// (g, h) and h -> g for every positive cases' cell. An empty cases' cell (g, h)
// can be raised, and so has a positive fit, exactly when the edge g -> h
// exists and lies on a directed cycle; an empty controls' cell, when h -> g
// does.
//
// Degrees of freedom. df is the number of interaction parameters left to
// test: the dimension of the e above restricted to the joint genotypes (g, h)
// whose case and control cells both have a positive fit. That is the cycle
// rank of the bipartite graph with those joint genotypes as edges:
//   df = edges - genotype classes touched + connected components.
// So one joint genotype empty in both groups costs one degree (4 -> 3), a
// genotype absent from the first SNP two (4 -> 2), one genotype absent from
// each SNP three (4 -> 1); this is the textbook count of cells with
// a positive fit less the parameters the model can still estimate (Bishop,
// Fienberg and Holland 1975, sec. 5.4), computed here without forming the
// design matrix. With df = 0 nothing is left to test: the statistic is 0 and
// the p-value 1.
//
// PLINK 1.9's --fast-epistasis boost computes the same G^2 but takes
// df = (genotypes present at SNP1 - 1) x (genotypes present at SNP2 - 1),
// whatever the other empty cells, and stops its fit at a looser tolerance
// without looking for forced zeros: where a table has them, its statistic is
// that of an unfinished fit, above the limit given here. The comparison is in
// tests/unit/interaction_test.cpp.
//
// Precision: double throughout. The test runs for reported pairs only, so its
// cost does not matter, and the stopping rule below asks for agreement with
// the margins to far more digits than float holds.
#pragma once

#include <cstdint>

#include "genotype/byte_matrix.h"
#include "genotype/genotype_codes.h"

namespace pairscan {

// Degrees of freedom of the test when every cell has a positive fit.
constexpr int interaction_full_degrees_of_freedom = 4;

// Fitting stops after the first cycle at whose end every fitted two-way
// margin is within interaction_tolerance x (individuals in the table) of the
// observed one. The statistic's error is of the second order in the fit's,
// so it is then exact to well below the six significant digits anyone prints.
constexpr double interaction_tolerance = 1e-12;

// A cap on the cycles, for a table so close to a boundary that the geometric
// convergence is slow; typical tables take a few dozen cycles.
constexpr int interaction_max_cycles = 100000;

// The 2 x 3 x 3 table: counts[group][first genotype][second genotype].
struct interaction_table {
  uint64_t counts[group_count][genotype_codes][genotype_codes] = {};
};

struct interaction_result {
  double statistic = 0.0;  // G^2, >= 0
  int degrees_of_freedom = 0;
  double pvalue = 1.0;     // upper chi-square tail; 1 when df = 0
  int structural_zeros = 0;  // cells whose fit is zero, of the 18
  int cycles = 0;          // proportional-fitting cycles run
  bool converged = true;   // false: the cap was reached, and the statistic is the last cycle's
};

// The test of the three-way interaction in `table`, as described above.
interaction_result interaction_test(const interaction_table& table);

// The table of the pair (first_snp, second_snp) from an individual-major
// code matrix of `shape` (codes 0, 1, 2; anything else is missing), case rows
// first. Preconditions: both SNPs < shape.snps.
interaction_table interaction_table_of(const uint8_t* genotypes, const matrix_shape& shape,
                                       uint64_t first_snp, uint64_t second_snp);

// The same from the byte matrix the literal engines hold.
interaction_table interaction_table_of(const byte_matrix& genotypes, uint64_t first_snp,
                                       uint64_t second_snp);

}  // namespace pairscan
