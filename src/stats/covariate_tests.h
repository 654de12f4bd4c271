// The least-squares tests of a quantitative trait adjusted for covariates C
// (with an intercept), from a pair's sufficient statistics: per joint
// genotype cell the number of individuals and the sums of the quantised
// trait q and of each quantised covariate, and over all of the pair's
// individuals the cross products of the covariates and q. Every engine hands
// over these exact integers; the tests are computed from them here alone,
// in double precision and in a fixed order, so every engine, thread count
// and part gives the same bits.
//
//   joint        y ~ C + class of the nine joint genotypes against y ~ C;
//   interaction  y ~ C + class against y ~ C + A + B (each SNP a factor);
//   product      y ~ C + x1 + x2 + x1 x2: the product term's coefficient,
//                standard error and two-sided t test;
//   single SNP   y ~ C + genotype against y ~ C.
// F on r_full - r_null and n - r_full degrees of freedom, r the rank of a
// model's design with its intercept.
//
// Each model's normal equations are formed about the pair's means from
// exact 128-bit integers (n X'X - t t'), converted to double. The full
// model y ~ C + class is fitted within the joint genotype cells (the
// scatter of C and q less its part between the cells), the null models
// directly; each by elimination with diagonal pivoting on columns scaled
// to unit spread: a column whose remaining diagonal falls to
// dependent_pivot depends on those before it (or on the cells) and is
// dropped (an empty cell, a covariate constant among the pair's
// individuals, collinear covariates). The product term's models are
// solved by GSL's column-pivoted QR of the same scaled equations, a pivot
// |R_ii| at dependent_pivot of the first marking a dependent column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"

namespace pairscan {

// Every covariate quantised as the trait is (stats/quantitative_trait.h),
// each with its own centre and power-of-two scale, so that every sum and
// cross product is an exact integer. The tests do not change with a
// covariate's centre or scale (the design spans the same columns); the
// rounding moves each value by at most 2^-31 of its column's widest
// distance from its mean.
struct quantised_covariates {
  uint64_t count = 0;           // covariates, k
  std::vector<int64_t> values;  // individual-major: [individual * k + j]
  std::vector<double> centres;  // per covariate
  std::vector<int> exponents;   // per covariate, e of its scale 2^e
};

// `columns[j]`: covariate j's values in analysis order (finite).
quantised_covariates quantise_covariates(const std::vector<std::vector<double>>& columns);

// The sufficient statistics of a pair with k covariates.
struct covariate_cells {
  quant_cells trait;  // counts, sums of q and the sum of q^2
  uint64_t covariates = 0;
  // [(3 g1 + g2) * k + j]: covariate j's sum over cell (g1, g2).
  std::vector<int64_t> sums;
  // (k + 1) x (k + 1), row-major: the cross products of (c_1 ... c_k, q)
  // over the pair's individuals.
  std::vector<square_sum> cross;
};

struct covariate_pair_tests {
  f_test joint;
  f_test interaction;
};

// Without `tail` the p-values are left NaN (f_upper_tail() gives them).
f_test covariate_joint_test(const covariate_cells& cells, bool tail = true);
f_test covariate_interaction_test(const covariate_cells& cells, bool tail = true);
f_test covariate_pair_test(scan_test test, const covariate_cells& cells, bool tail = true);
// An upper bound of covariate_interaction_test()'s F, from the joint test's
// models alone (without the additive model's fit), with degrees of freedom
// df1 no more than the test's and the same df2: its F's p-value on them is
// no more than the test's. The statistic is +infinity where no bound is
// found, NaN where the test is NA; the p-value NaN.
f_test covariate_interaction_f_bound(const covariate_cells& cells);
// NaN when the product term is not estimable or has no residual.
product_term covariate_product_term(const covariate_cells& cells, int trait_exponent);
// Cells of one SNP: its genotype g in cell (g, 0).
f_test covariate_single_snp_test(const covariate_cells& cells);

// A column whose spread the columns before it leave no more than this
// share of depends on them; so does a trait that a model leaves no more
// than this share of, and it has no test.
constexpr double dependent_trait_share = 1e-10;
// What y ~ C leaves of the trait's spread over the cells' individuals, as
// a share of it, by the pair tests' own fit of the exact integer scatter: 0
// for a trait the covariates explain whole, 1 for one they explain nothing
// of (or a constant trait). Of every individual: covariate_sums::all().
double covariate_residual_share(const covariate_cells& cells);

}  // namespace pairscan
