// Single-SNP association test: 2 x 3 table of phenotype by genotype with a
// pseudo-count of 1 per cell, Pearson chi-square, 2 degrees of freedom.
#pragma once

#include <cstdint>

#include "genotype/genotype_codes.h"

namespace pairscan {

// The statistic in single precision (counts + 1, each converted to float).
float single_snp_statistic(const snp_genotype_counts& counts);

// The p-value as the report prints it: the double tail narrowed to single
// precision, rounding to nearest. Values below the smallest normal float stay
// subnormal; at or below 2^-150 they become 0.
float single_snp_pvalue(const snp_genotype_counts& counts);

}  // namespace pairscan
