// The least-squares tests of a quantitative trait, from a pair's (or a
// SNP's) sufficient statistics: per joint genotype cell the number of
// individuals and the sum of the quantised trait q (stats/quantitative_trait.h),
// and the sum of q^2 over all of them. Every engine hands over these exact
// integers; the tests are computed from them here alone, in double precision
// and in a fixed order, so every engine gives the same bits.
//
//   joint        y ~ class of the nine joint genotypes against y ~ 1: the
//                F test on k - 1 and n - k degrees of freedom, k the cells
//                with individuals.
//   interaction  y ~ class against y ~ A + B, each SNP's genotype a factor
//                (the two-way additive model): F on (k - 1) - r and n - k,
//                r the rank of the additive model's columns besides the
//                intercept (it falls with empty cells and levels).
//   product      PLINK --epistasis' model y ~ x1 + x2 + x1 x2, x the count
//                of A1 alleles: the product term's coefficient, its standard
//                error and the two-sided t test on n - 4 degrees of freedom.
//   single SNP   y ~ genotype against y ~ 1: F on k - 1 and n - k.
//
// Sums of squares are formed from exact integer cross products (128-bit),
// centred, so nothing cancels but the final RSS = SST - SS(model). A test
// whose degrees of freedom are not positive, or whose residual sum of
// squares is not, is NA (statistic and p-value NaN).
#pragma once

#include <cstdint>

#include "genotype/genotype_codes.h"
#include "stats/quantitative_trait.h"
#include "stats/scan_test.h"

namespace pairscan {

// Sufficient statistics of a pair: cell [g1][g2] of the first SNP's
// genotype g1 and the second's g2, over the individuals with both.
struct quant_cells {
  uint64_t counts[genotype_codes][genotype_codes] = {};
  int64_t sums[genotype_codes][genotype_codes] = {};
  square_sum sum_squares = 0;  // of q^2, over every individual of the cells
};

// Of one SNP, over its individuals with a genotype.
struct quant_snp_cells {
  uint64_t counts[genotype_codes] = {};
  int64_t sums[genotype_codes] = {};
  square_sum sum_squares = 0;
};

struct f_test {
  double statistic = 0.0;  // F; NaN when NA
  int df1 = 0;
  int64_t df2 = 0;
  double pvalue = 1.0;  // NaN when NA
};

struct product_term {
  double beta = 0.0;  // in units of y (divided by the trait's scale)
  double se = 0.0;
  double pvalue = 1.0;  // all three NaN when the model loses rank
};

// The individuals of a pair.
uint64_t pair_individuals(const quant_cells& cells);

// Without `tail` the p-value is left NaN, for a caller that needs it only
// above a critical F (f_upper_tail() then gives it, to the same bits).
f_test joint_f_test(const quant_cells& cells, bool tail = true);
f_test interaction_f_test(const quant_cells& cells, bool tail = true);
// An upper bound of interaction_f_test()'s F with its degrees of freedom,
// from the cell means and the first step of the additive fit's elimination
// alone (the additive model's sum of squares taken as that of its first
// pivot's column, the first of the fit's terms, none of which is negative):
// never below the F it bounds, in floating point too (the same operations
// on a numerator no smaller). The p-value is NaN.
f_test interaction_f_bound(const quant_cells& cells);

// The screen of the fast scan. `screen_cells`: a pair's cells of the
// split's u (stats/quantitative_trait.h) in place of q, over the same
// individuals; their counts, and so the degrees of freedom, are the pair's.
// The statistic is an upper bound of the F that quant_pair_test(test, cells)
// computes in floating point from the pair's exact cells, or, for the
// interaction test, of its F with the additive model's sum of squares taken
// as 0 (no less than interaction_f_bound()'s, which that test needs to pass
// first); so a pair whose bound stays below its critical F is never a
// candidate. +infinity where u cannot bound it; NaN (and df as the test's)
// where the test has no degrees of freedom. The p-value is NaN.
f_test screen_f_bound(scan_test test, const quant_cells& screen_cells, const trait_split& split);

// For the interaction test, of a pair whose screen_f_bound() is `bound`: a
// bound of interaction_f_bound()'s F from the same cells of u, no larger
// (but for rounding), the first pivot column's sum of squares taken out of
// the numerator as interaction_f_bound() takes it; `bound`'s statistic where
// that is NaN.
double screen_interaction_f_tighter(const quant_cells& screen_cells, const f_test& bound,
                                    const trait_split& split);

// screen_f_bound() in its two steps. The degrees of freedom, with the
// pair's individuals and sum of u: the statistic NaN where the test has
// none, else 0 for screen_f_statistic() to give.
f_test screen_f_degrees(scan_test test, const quant_cells& screen_cells, int64_t& individuals,
                        int64_t& total);
double screen_f_statistic(const quant_cells& screen_cells, const f_test& degrees,
                          int64_t individuals, int64_t total, const trait_split& split);
// screen_f_bound() of `pairs` consecutive pairs' cells, to the same bits:
// four pairs at a time in AVX2 where the processor has it and `vectors`.
void screen_f_bounds(scan_test test, const quant_cells* screen_cells, uint64_t pairs,
                     const trait_split& split, f_test* bounds, bool vectors = true);
#if defined(PAIRSCAN_X86_KERNELS)
// screen_f_statistic() of four consecutive pairs, the same IEEE operations
// in the same order in each lane; a lane whose degrees hold a NaN statistic
// is left as it is.
void screen_f_statistics_avx2(const quant_cells* screen_cells, const int64_t* individuals,
                              const int64_t* totals, const trait_split& split, f_test* bounds);
#endif

product_term product_term_test(const quant_cells& cells, int trait_exponent);
f_test single_snp_f_test(const quant_snp_cells& cells);

// The scan's test of a pair (--test): the joint or the interaction F test.
f_test quant_pair_test(scan_test test, const quant_cells& cells, bool tail = true);

// F's upper tail, Q(F; df1, df2).
double f_upper_tail(double statistic, double df1, double df2);

// An F below which Q(F; df1, df2) stays above `pvalue`, with a wide margin
// for the rounding of the tail function: 0 when every F may be below it
// (pvalue > 1), +infinity when none can.
double f_critical_below(double pvalue, double df1, double df2);

}  // namespace pairscan
