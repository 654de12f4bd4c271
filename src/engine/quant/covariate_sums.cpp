#include "engine/quant/covariate_sums.h"

namespace pairscan {

covariate_sums::covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                               const quantised_covariates& covariates)
    : planes_(planes),
      trait_(trait),
      covariates_(covariates),
      individuals_(planes.shape().individuals) {
  const uint64_t side = covariates_.count + 1;
  total_cross_.assign(side * side, 0);
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    add_cross(individual, 1, total_cross_);
  }
}

void covariate_sums::add_cross(uint64_t individual, int sign,
                               std::vector<square_sum>& cross) const {
  const uint64_t k = covariates_.count;
  const int64_t* row = &covariates_.values[individual * k];
  const auto value = [&](uint64_t j) { return j < k ? row[j] : trait_.values[individual]; };
  for (uint64_t a = 0; a <= k; ++a) {
    for (uint64_t b = 0; b <= k; ++b) {
      cross[a * (k + 1) + b] += sign * static_cast<square_sum>(value(a)) * value(b);
    }
  }
}

covariate_cells covariate_sums::cells_of(uint64_t first_snp, int64_t second_snp) const {
  const uint64_t k = covariates_.count;
  covariate_cells cells;
  cells.covariates = k;
  cells.sums.assign(genotype_codes * genotype_codes * k, 0);
  cells.cross = total_cross_;
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    const uint8_t first = planes_.code(individual, first_snp);
    const uint8_t second =
        second_snp < 0 ? 0 : planes_.code(individual, static_cast<uint64_t>(second_snp));
    if (first == missing_genotype || second == missing_genotype) {
      add_cross(individual, -1, cells.cross);
      continue;
    }
    ++cells.trait.counts[first][second];
    cells.trait.sums[first][second] += trait_.values[individual];
    int64_t* sums = &cells.sums[(first * genotype_codes + second) * k];
    const int64_t* row = &covariates_.values[individual * k];
    for (uint64_t j = 0; j < k; ++j) sums[j] += row[j];
  }
  cells.trait.sum_squares = cells.cross[k * (k + 1) + k];
  return cells;
}

covariate_cells covariate_sums::pair(uint64_t first_snp, uint64_t second_snp) const {
  return cells_of(first_snp, static_cast<int64_t>(second_snp));
}

covariate_cells covariate_sums::snp(uint64_t snp) const { return cells_of(snp, -1); }

}  // namespace pairscan
