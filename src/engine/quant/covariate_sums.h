// The sufficient statistics of a quantitative trait's tests with covariates
// (stats/covariate_tests.h) from the bit-packed genotypes, one pair at a
// time: per joint genotype cell the count and the sums of q and of each
// covariate, individual by individual; the cross products of the
// covariates and q over every individual of the trait, less those of the
// individuals that the pair's missing genotypes remove. Every sum is an
// exact integer, so the order in which threads take the pairs changes no
// bit.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/genotype_planes.h"
#include "stats/covariate_tests.h"
#include "stats/quantitative_trait.h"

namespace pairscan {

class covariate_sums {
 public:
  // Of the planes' SNPs, `trait` and `covariates` (one value, and one row,
  // per individual of the planes). All must outlive this.
  covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                 const quantised_covariates& covariates);

  covariate_cells pair(uint64_t first_snp, uint64_t second_snp) const;
  // One SNP's cells: genotype g in cell (g, 0).
  covariate_cells snp(uint64_t snp) const;

 private:
  // `second_snp` < 0: one SNP alone.
  covariate_cells cells_of(uint64_t first_snp, int64_t second_snp) const;
  // Adds (sign +1) or removes (-1) one individual's cross products.
  void add_cross(uint64_t individual, int sign, std::vector<square_sum>& cross) const;

  const genotype_planes& planes_;
  const quantised_trait& trait_;
  const quantised_covariates& covariates_;
  uint64_t individuals_;
  std::vector<square_sum> total_cross_;  // over every individual
};

}  // namespace pairscan
