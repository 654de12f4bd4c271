// The logistic-regression tests of a case/control pair adjusted for
// covariates C (with an intercept), fitted individual by individual over
// the pair's individuals (both genotypes; the phenotype and every
// covariate are had by every analysed individual):
//
//   joint        y ~ C + class of the nine joint genotypes against y ~ C;
//   interaction  y ~ C + class against y ~ C + A + B (each SNP a factor);
//   product      y ~ C + x1 + x2 + x1 x2, x the count of A1 alleles: the
//                product term's coefficient (log odds), its standard error
//                and the two-sided Wald z test.
// The two model pairs are compared by the likelihood ratio,
// 2 (l_full - l_reduced), on r_full - r_reduced degrees of freedom, r the
// rank of a model's design with its intercept.
//
// Rank. A model's columns are taken in order (intercept, covariates, the
// genotype terms) and a column is dropped when its part not in the span of
// those kept before it has a squared norm at most dependent_share of its
// own (an empty cell, a covariate constant among the pair's individuals,
// collinear covariates), as R's glm drops aliased terms.
//
// The fit: Newton-Raphson (IRLS) from beta = 0, X'WX and the score summed
// individual by individual in a fixed order and solved by GSL's Cholesky
// decomposition, a step halved while it raises the deviance, until the
// deviance changes by less than deviance_tolerance (|D - D'| /
// (|D'| + 0.1), R's rule) within max_iterations. Double precision
// throughout, with no contraction into fused multiply-adds (CMakeLists),
// so every engine, thread, part and rank gives the same bits.
//
// Separation. Where some fitted probabilities go to 0 or 1 (quasi-complete
// separation: an empty case or control side of a cell, a covariate that
// divides them), the coefficients run off while the likelihood converges to
// its supremum: the fit is taken at that limit, and flagged when its last
// step still moved a linear predictor by more than separated_step. Its likelihood
// ratio tests stand (the limit of the likelihoods); the product term's
// Wald test of a separated fit is NA, its standard error meaningless.
// A fit that does not converge makes NA every test it takes part in.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/genotype_codes.h"
#include "stats/scan_test.h"

namespace pairscan {

// A likelihood-ratio chi-square test; statistic and p-value NaN when NA
// (a model not converged, or no degrees of freedom).
struct lr_test {
  double statistic = 0.0;
  int df = 0;
  double pvalue = 1.0;
};

// The product term's Wald test; all three NaN when NA.
struct wald_term {
  double beta = 0.0;
  double se = 0.0;
  double pvalue = 1.0;
};

// How the fits of one pair went, for the log's counts.
struct logistic_fit_notes {
  bool rank_lost = false;      // some model dropped a column
  bool separated = false;      // some fit reached a probability of 0 or 1
  bool not_converged = false;  // some fit did not converge
};

struct logistic_pair_results {
  uint64_t individuals = 0;
  lr_test joint;
  lr_test interaction;
  wald_term product;
  logistic_fit_notes notes;
};

// What every pair's refit shares: per analysed individual (analysis
// order, cases first) the outcome and the covariates.
struct logistic_covariates {
  uint64_t individuals = 0;
  uint64_t cases = 0;  // the first `cases` individuals are cases (y = 1)
  uint64_t count = 0;  // covariates, k
  // Individual-major, [individual * k + j]: each covariate centred on its
  // mean and divided by its standard deviation over the analysed
  // individuals (a constant one left at 0), which changes no test and keeps
  // X'WX well scaled.
  std::vector<double> values;
};

// `columns[j]`: covariate j's values in analysis order (finite), one per
// individual of `shape`.
logistic_covariates standardise_covariates(const std::vector<std::vector<double>>& columns,
                                           const matrix_shape& shape);

// Every test of a pair from its two SNPs' genotype codes (one per analysed
// individual; 3 missing).
logistic_pair_results logistic_pair_tests(const logistic_covariates& covariates,
                                          const uint8_t* first_codes,
                                          const uint8_t* second_codes);

// The adjusted test of `test` among `results`.
const lr_test& adjusted_test(scan_test test, const logistic_pair_results& results);

// A column is aliased when the squared norm of its part outside the span of
// the columns before it is at most this share of its own squared norm.
constexpr double dependent_share = 1e-9;
constexpr double deviance_tolerance = 1e-10;
constexpr int max_iterations = 100;
// A converged fit whose last step still moved some individual's linear
// predictor by more than this is separated: its coefficients run off (by
// about 1 a step) while the likelihood has converged. A regular fit's last
// step moves it by far less (Newton's method converges quadratically).
constexpr double separated_step = 0.1;
// A step is halved at most this often before it is taken as it is.
constexpr int max_step_halvings = 30;

}  // namespace pairscan
