#include "engine/quant/covariate_sums.h"

#include <algorithm>

namespace pairscan {

namespace {

constexpr uint64_t chunk_individuals = quant_chunk_individuals;
constexpr uint64_t chunk_words = chunk_individuals / bits_per_word;
// Columns per call of the wide kernel, and its dot products per partner
// (of quant_dot_lanes lanes each).
constexpr uint64_t call_columns = quant_wide_rows / 2;
constexpr uint64_t call_products = 2 * quant_wide_rows * quant_dot_lanes;
// Chunks of individuals per pass of block(): the partners' rows of a pass
// (64 x 2 rows of 2,048 doubles, 2 MiB) whatever the number of individuals;
// with more passes each anchor's dot products wait for the last one.
constexpr uint64_t pass_chunks = 16;
// Codes 0, 1, 2 and missing.
constexpr uint64_t codes_with_missing = genotype_codes + 1;

// The first 32-byte aligned double of `buffer` (sized 4 more than needed),
// for the vector kernel's aligned loads.
double* aligned_start(std::vector<double>& buffer) {
  double* at = buffer.data();
  while (reinterpret_cast<uintptr_t>(at) % 32 != 0) ++at;
  return at;
}

}  // namespace

covariate_sums::covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                               const quantised_covariates& covariates, uint64_t held_bytes_limit,
                               const quant_dot_choice& kernel)
    : planes_(planes),
      trait_(trait),
      covariates_(covariates),
      individuals_(planes.shape().individuals),
      side_(covariates.count + 1),
      kernel_(kernel.wide),
      count_(kernel.count),
      words_(planes.view().group_words[group_controls]),
      columns_((covariates.count + call_columns) / call_columns * call_columns) {
  total_cross_.assign(side_ * side_, 0);
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    add_cross(individual, 1, total_cross_.data());
  }
  const uint64_t chunks = (individuals_ + chunk_individuals - 1) / chunk_individuals;
  const uint64_t padded = chunks * chunk_individuals;
  weights_.assign(columns_ * padded, 0.0);
  for (uint64_t j = 0; j < side_; ++j) {
    for (uint64_t individual = 0; individual < individuals_; ++individual) {
      weights_[j * padded + individual] = static_cast<double>(value(individual, j));
    }
  }
  const uint64_t snps = planes.shape().snps;
  if (individuals_ * snps <= held_bytes_limit) codes_.resize(individuals_ * snps);
  const bool by_snp = snps * side_ * side_ * sizeof(square_sum) <= held_bytes_limit;
  if (by_snp && held_bytes_limit > 0) missing_cross_.assign(snps * side_ * side_, 0);
  code_counts_.assign(snps * codes_with_missing, 0);
  code_sums_.assign(snps * codes_with_missing * side_, 0);
  // Each SNP's sums and missing individuals on its own (in parallel), then
  // the lists end to end in SNP order.
  std::vector<std::vector<uint32_t>> missing(snps);
#pragma omp parallel for schedule(dynamic, 16)
  for (uint64_t snp = 0; snp < snps; ++snp) {
    for (uint64_t individual = 0; individual < individuals_; ++individual) {
      const uint8_t genotype = planes_.code(individual, snp);
      if (!codes_.empty()) codes_[snp * individuals_ + individual] = genotype;
      ++code_counts_[snp * codes_with_missing + genotype];
      int64_t* sums = &code_sums_[(snp * codes_with_missing + genotype) * side_];
      for (uint64_t j = 0; j < side_; ++j) sums[j] += value(individual, j);
      if (genotype != missing_genotype) continue;
      missing[snp].push_back(static_cast<uint32_t>(individual));
      if (!missing_cross_.empty()) add_cross(individual, 1, &missing_cross_[snp * side_ * side_]);
    }
  }
  missing_begin_.resize(snps + 1);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    missing_begin_[snp] = missing_.size();
    missing_.insert(missing_.end(), missing[snp].begin(), missing[snp].end());
  }
  missing_begin_[snps] = missing_.size();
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

void covariate_sums::fill_anchor_rows(uint64_t anchor, uint64_t chunk, double* left) const {
  double indicators[2][chunk_individuals];
  for (int g = 0; g < 2; ++g) {
    indicator_row(trait_plane(planes_, anchor, g == 0 ? plane_genotype0 : plane_genotype1), words_,
                  chunk * chunk_words, chunk_words, indicators[g]);
  }
  const uint64_t padded = weights_.size() / columns_;
  // The zero columns past k + 1, if any, keep the zeros they were given.
  for (uint64_t j = 0; j < side_; ++j) {
    const double* weight = &weights_[j * padded + chunk * chunk_individuals];
    for (int g = 0; g < 2; ++g) {
      double* row = left + (j * 2 + g) * chunk_individuals;
      for (uint64_t i = 0; i < chunk_individuals; ++i) row[i] = indicators[g][i] * weight[i];
    }
  }
}

void covariate_sums::block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                           uint64_t partner_end, scratch& work, covariate_cells* out,
                           const uint64_t* skipped) const {
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  if (anchors == 0 || partners == 0) return;
  const uint64_t chunks = (individuals_ + chunk_individuals - 1) / chunk_individuals;
  const uint64_t passes = (chunks + pass_chunks - 1) / pass_chunks;
  // Each anchor's dot products: kernel call m's (columns 3 m ... 3 m + 2)
  // at m * partners * call_products, laid out as the wide kernel says.
  const uint64_t calls = columns_ / call_columns;
  const uint64_t anchor_products = calls * partners * call_products;
  work.products.assign((passes == 1 ? 1 : anchors) * anchor_products, 0.0);
  work.left.assign(columns_ * 2 * chunk_individuals + 4, 0.0);
  double* left = aligned_start(work.left);
  for (uint64_t pass = 0; pass < passes; ++pass) {
    const uint64_t chunk_begin = pass * pass_chunks;
    const uint64_t chunk_end = std::min(chunk_begin + pass_chunks, chunks);
    const double* right =
        fill_partner_rows(partner_begin, partner_end, chunk_begin, chunk_end, work);
    const uint64_t chunk_panel = partners * 2 * chunk_individuals;
    for (uint64_t a = 0; a < anchors; ++a) {
      const uint64_t first = skipped != nullptr ? std::min(skipped[a], partners) : 0;
      if (first == partners) continue;
      // One pass: one anchor's products at a time, assembled at once.
      double* products = work.products.data() + (passes == 1 ? 0 : a * anchor_products);
      if (passes == 1) std::fill(products, products + anchor_products, 0.0);
      for (uint64_t c = chunk_begin; c < chunk_end; ++c) {
        fill_anchor_rows(anchor_begin + a, c, left);
        for (uint64_t m = 0; m < calls; ++m) {
          const double* rows[quant_wide_rows];
          for (uint64_t r = 0; r < quant_wide_rows; ++r) {
            rows[r] = left + (quant_wide_rows * m + r) * chunk_individuals;
          }
          kernel_(rows, right + (c - chunk_begin) * chunk_panel + first * 2 * chunk_individuals,
                  partners - first, chunk_individuals,
                  products + (m * partners + first) * call_products);
        }
      }
      if (pass + 1 < passes) continue;
      for (uint64_t p = first; p < partners; ++p) {
        assemble(anchor_begin + a, partner_begin + p, products, partners, p, work.corrections,
                 out[a * partners + p]);
      }
    }
  }
}

const double* covariate_sums::fill_partner_rows(uint64_t partner_begin, uint64_t partner_end,
                                                uint64_t chunk_begin, uint64_t chunk_end,
                                                scratch& work) const {
  const uint64_t partners = partner_end - partner_begin;
  const uint64_t chunk_panel = partners * 2 * chunk_individuals;
  work.right.resize((chunk_end - chunk_begin) * chunk_panel + 4);
  double* right = aligned_start(work.right);
  for (uint64_t c = chunk_begin; c < chunk_end; ++c) {
    for (uint64_t p = 0; p < partners; ++p) {
      for (int h = 0; h < 2; ++h) {
        indicator_row(
            trait_plane(planes_, partner_begin + p, h == 0 ? plane_genotype0 : plane_genotype1),
            words_, c * chunk_words, chunk_words,
            right + (c - chunk_begin) * chunk_panel + (p * 2 + h) * chunk_individuals);
      }
    }
  }
  return right;
}

void covariate_sums::assemble(uint64_t anchor, uint64_t partner, const double* products,
                              uint64_t partners, uint64_t partner_index,
                              std::vector<int64_t>& corrections, covariate_cells& cells) const {
  const uint64_t k = covariates_.count;
  cells.trait = quant_cells();
  cells.covariates = k;
  cells.sums.assign(genotype_codes * genotype_codes * k, 0);
  cells.cross.assign(total_cross_.begin(), total_cross_.end());
  // Column j's sum over cell (g, h): q's in the trait's cells.
  const auto cell = [&](int g, int h, uint64_t j) -> int64_t& {
    return j < k ? cells.sums[(g * genotype_codes + h) * k + j] : cells.trait.sums[g][h];
  };
  for (uint64_t j = 0; j < side_; ++j) {
    const double* call =
        products + (j / call_columns) * partners * call_products + partner_index * call_products;
    for (int g = 0; g < 2; ++g) {
      for (int h = 0; h < 2; ++h) {
        const double* lanes = call + (((j % call_columns) * 2 + g) * 2 + h) * quant_dot_lanes;
        cell(g, h, j) = static_cast<int64_t>((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
      }
    }
  }
  const uint64_t* anchor_planes[2] = {trait_plane(planes_, anchor, plane_genotype0),
                                      trait_plane(planes_, anchor, plane_genotype1)};
  const uint64_t* partner_planes[2] = {trait_plane(planes_, partner, plane_genotype0),
                                       trait_plane(planes_, partner, plane_genotype1)};
  uint64_t counts[4];
  count_(anchor_planes, partner_planes, words_, snp_lanes, counts);
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) cells.trait.counts[g][h] = counts[2 * g + h];
  }
  // Each SNP's individuals and sums by code where the other SNP is
  // missing: the anchor's at [code * side + j], the partner's after them.
  corrections.assign(2 * codes_with_missing * side_, 0);
  int64_t* anchor_sums = corrections.data();
  int64_t* partner_sums = anchor_sums + codes_with_missing * side_;
  uint64_t anchor_counts[codes_with_missing] = {}, partner_counts[codes_with_missing] = {};
  const bool by_snp = !missing_cross_.empty();
  if (by_snp) {
    const uint64_t area = side_ * side_;
    for (uint64_t j = 0; j < area; ++j) {
      cells.cross[j] -= missing_cross_[anchor * area + j] + missing_cross_[partner * area + j];
    }
  }
  for (uint64_t m = missing_begin_[partner]; m < missing_begin_[partner + 1]; ++m) {
    const uint32_t individual = missing_[m];
    const uint8_t genotype = code(individual, anchor);
    ++anchor_counts[genotype];
    for (uint64_t j = 0; j < side_; ++j) anchor_sums[genotype * side_ + j] += value(individual, j);
    if (!by_snp && genotype != missing_genotype) add_cross(individual, -1, cells.cross.data());
  }
  for (uint64_t m = missing_begin_[anchor]; m < missing_begin_[anchor + 1]; ++m) {
    const uint32_t individual = missing_[m];
    const uint8_t genotype = code(individual, partner);
    ++partner_counts[genotype];
    for (uint64_t j = 0; j < side_; ++j) partner_sums[genotype * side_ + j] += value(individual, j);
    // Missing at both: removed twice above, once here.
    if (!by_snp) {
      add_cross(individual, -1, cells.cross.data());
    } else if (genotype == missing_genotype) {
      add_cross(individual, 1, cells.cross.data());
    }
  }
  // Row g: the anchor's genotype g where the partner has one; column h
  // likewise.
  const auto row_sum = [&](int g, uint64_t j) {
    return code_sums_[(anchor * codes_with_missing + g) * side_ + j] - anchor_sums[g * side_ + j];
  };
  const auto column_sum = [&](int h, uint64_t j) {
    return code_sums_[(partner * codes_with_missing + h) * side_ + j] - partner_sums[h * side_ + j];
  };
  for (uint64_t j = 0; j < side_; ++j) {
    for (int g = 0; g < 2; ++g) {
      cell(g, 2, j) = row_sum(g, j) - cell(g, 0, j) - cell(g, 1, j);
      cell(2, g, j) = column_sum(g, j) - cell(0, g, j) - cell(1, g, j);
    }
    cell(2, 2, j) = row_sum(2, j) - cell(2, 0, j) - cell(2, 1, j);
  }
  const auto row_count = [&](int g) {
    return code_counts_[anchor * codes_with_missing + g] - anchor_counts[g];
  };
  const auto column_count = [&](int h) {
    return code_counts_[partner * codes_with_missing + h] - partner_counts[h];
  };
  for (int g = 0; g < 2; ++g) {
    cells.trait.counts[g][2] = row_count(g) - cells.trait.counts[g][0] - cells.trait.counts[g][1];
    cells.trait.counts[2][g] =
        column_count(g) - cells.trait.counts[0][g] - cells.trait.counts[1][g];
  }
  cells.trait.counts[2][2] = row_count(2) - cells.trait.counts[2][0] - cells.trait.counts[2][1];
  cells.trait.sum_squares = cells.cross[k * side_ + k];
}

}  // namespace pairscan
