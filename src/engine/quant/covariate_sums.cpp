#include "engine/quant/covariate_sums.h"

namespace pairscan {

covariate_sums::covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                               const quantised_covariates& covariates, uint64_t held_bytes_limit)
    : planes_(planes),
      trait_(trait),
      covariates_(covariates),
      individuals_(planes.shape().individuals),
      side_(covariates.count + 1) {
  total_cross_.assign(side_ * side_, 0);
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    add_cross(individual, 1, total_cross_.data());
  }
  const uint64_t snps = planes.shape().snps;
  if (individuals_ * snps <= held_bytes_limit) codes_.resize(individuals_ * snps);
  const bool by_snp = snps * side_ * side_ * sizeof(square_sum) <= held_bytes_limit;
  if (by_snp && held_bytes_limit > 0) missing_cross_.assign(snps * side_ * side_, 0);
#pragma omp parallel for schedule(dynamic, 16)
  for (uint64_t snp = 0; snp < snps; ++snp) {
    for (uint64_t individual = 0; individual < individuals_; ++individual) {
      const uint8_t genotype = planes_.code(individual, snp);
      if (!codes_.empty()) codes_[snp * individuals_ + individual] = genotype;
      if (!missing_cross_.empty() && genotype == missing_genotype) {
        add_cross(individual, 1, &missing_cross_[snp * side_ * side_]);
      }
    }
  }
}

void covariate_sums::add_cross(uint64_t individual, int sign, square_sum* cross) const {
  const uint64_t k = covariates_.count;
  const int64_t* row = &covariates_.values[individual * k];
  const auto value = [&](uint64_t j) { return j < k ? row[j] : trait_.values[individual]; };
  for (uint64_t a = 0; a <= k; ++a) {
    for (uint64_t b = 0; b <= k; ++b) {
      cross[a * side_ + b] += sign * static_cast<square_sum>(value(a)) * value(b);
    }
  }
}

covariate_cells covariate_sums::cells_of(uint64_t first_snp, int64_t second_snp) const {
  const uint64_t k = covariates_.count;
  covariate_cells cells;
  cells.covariates = k;
  cells.sums.assign(genotype_codes * genotype_codes * k, 0);
  cells.cross = total_cross_;
  const bool one_snp = second_snp < 0;
  const uint64_t second = one_snp ? 0 : static_cast<uint64_t>(second_snp);
  // The cross products of the individuals that the missing genotypes
  // remove: each SNP's own, less those of the individuals missing both
  // (added back below), or one individual at a time.
  const bool by_snp = !missing_cross_.empty();
  if (by_snp) {
    const uint64_t area = side_ * side_;
    for (uint64_t j = 0; j < area; ++j) {
      cells.cross[j] -= missing_cross_[first_snp * area + j];
      if (!one_snp) cells.cross[j] -= missing_cross_[second * area + j];
    }
  }
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    const uint8_t first_code = code(individual, first_snp);
    const uint8_t second_code = one_snp ? 0 : code(individual, second);
    if (first_code == missing_genotype || second_code == missing_genotype) {
      if (!by_snp) {
        add_cross(individual, -1, cells.cross.data());
      } else if (first_code == missing_genotype && second_code == missing_genotype) {
        add_cross(individual, 1, cells.cross.data());
      }
      continue;
    }
    ++cells.trait.counts[first_code][second_code];
    cells.trait.sums[first_code][second_code] += trait_.values[individual];
    int64_t* sums = &cells.sums[(first_code * genotype_codes + second_code) * k];
    const int64_t* row = &covariates_.values[individual * k];
    for (uint64_t j = 0; j < k; ++j) sums[j] += row[j];
  }
  cells.trait.sum_squares = cells.cross[k * side_ + k];
  return cells;
}

covariate_cells covariate_sums::pair(uint64_t first_snp, uint64_t second_snp) const {
  return cells_of(first_snp, static_cast<int64_t>(second_snp));
}

covariate_cells covariate_sums::snp(uint64_t snp) const { return cells_of(snp, -1); }

}  // namespace pairscan
