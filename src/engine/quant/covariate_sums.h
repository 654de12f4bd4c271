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
  // `held_bytes_limit`: the most bytes of each of the two held tables
  // below (0: read everything from the planes, one individual at a time).
  covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                 const quantised_covariates& covariates,
                 uint64_t held_bytes_limit = uint64_t{1} << 30);

  covariate_cells pair(uint64_t first_snp, uint64_t second_snp) const;
  // One SNP's cells: genotype g in cell (g, 0).
  covariate_cells snp(uint64_t snp) const;

  // Up to the bytes limit, every SNP's codes are held a byte per
  // individual, and each SNP's cross products over its individuals with a
  // missing genotype; beyond, they are read from the planes and summed per
  // pair. The sums are the same exact integers either way.
 private:
  // `second_snp` < 0: one SNP alone.
  covariate_cells cells_of(uint64_t first_snp, int64_t second_snp) const;
  // Adds (sign +1) or removes (-1) one individual's cross products.
  void add_cross(uint64_t individual, int sign, square_sum* cross) const;
  uint8_t code(uint64_t individual, uint64_t snp) const {
    return codes_.empty() ? planes_.code(individual, snp) : codes_[snp * individuals_ + individual];
  }

  const genotype_planes& planes_;
  const quantised_trait& trait_;
  const quantised_covariates& covariates_;
  uint64_t individuals_;
  uint64_t side_;                        // k + 1
  std::vector<square_sum> total_cross_;  // over every individual
  std::vector<uint8_t> codes_;           // [snp * individuals + individual], or empty
  // [snp * side^2 ...]: over the SNP's individuals with a missing genotype,
  // or empty.
  std::vector<square_sum> missing_cross_;
};

}  // namespace pairscan
