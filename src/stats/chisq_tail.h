// Upper tail of the chi-square distribution, from the GNU Scientific Library.
#pragma once

namespace pairscan {

// Degrees of freedom of the two tests: (2 - 1) x (3 - 1) for a single SNP,
// (2 - 1) x (9 - 1) for a pair.
constexpr double single_snp_degrees_of_freedom = 2.0;
constexpr double pair_degrees_of_freedom = 8.0;

// Q(x) = P(X > x) for X ~ chi-square(nu), in double precision, for finite
// x >= 0. GSL's error handler is switched off on first use: a tail that
// underflows is returned as GSL computes it (0 or a tiny value) instead of
// aborting the whole run.
double chisq_upper_tail(double statistic, double degrees_of_freedom);

// The x with Q(x) = pvalue for chi-square(nu): 0 for a p-value of 1 or more,
// +infinity for 0.
double chisq_upper_quantile(double pvalue, double degrees_of_freedom);

}  // namespace pairscan
