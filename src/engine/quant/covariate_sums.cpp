#include "engine/quant/covariate_sums.h"

#include <algorithm>

namespace pairscan {

namespace {

// Codes 0, 1, 2 and missing.
constexpr uint64_t codes_with_missing = genotype_codes + 1;
// The values of one pass of block() (individuals x stride doubles) about
// this many bytes, so that they stay in the second-level cache while every
// pair of the block walks them.
constexpr uint64_t pass_value_bytes = uint64_t{192} << 10;
// The most plane words of one pass: 2,048 individuals.
constexpr uint64_t pass_words_limit = 32;

}  // namespace

covariate_sums::covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                               const quantised_covariates& covariates, uint64_t held_bytes_limit,
                               const quant_dot_choice& kernel)
    : planes_(planes),
      trait_(trait),
      covariates_(covariates),
      individuals_(planes.shape().individuals),
      side_(covariates.count + 1),
      cell_sums_(kernel.cell_sums),
      count_(kernel.count),
      words_(planes.view().group_words[group_controls]),
      stride_((side_ + 3) / 4 * 4),
      chunk_words_(std::clamp<uint64_t>(
          pass_value_bytes / (bits_per_word * stride_ * sizeof(double)), 1, pass_words_limit)) {
  total_cross_.assign(side_ * side_, 0);
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    add_cross(individual, 1, total_cross_.data());
  }
  value_rows_.assign(words_ * bits_per_word * stride_ + 4, 0.0);
  while (reinterpret_cast<uintptr_t>(value_rows()) % 32 != 0) ++value_rows_offset_;
  double* rows = value_rows_.data() + value_rows_offset_;
  value_ints_.resize(individuals_ * side_);
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    for (uint64_t j = 0; j < side_; ++j) {
      value_ints_[individual * side_ + j] = value(individual, j);
      rows[individual * stride_ + j] = static_cast<double>(value(individual, j));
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
  // Each SNP lists its two least common genotypes (of equal counts, the
  // lower codes), leaving out the most common.
  listed_.resize(snps * 3);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    uint8_t order[3] = {0, 1, 2};
    std::stable_sort(order, order + 3, [&](uint8_t x, uint8_t y) {
      return code_counts_[snp * codes_with_missing + x] <
             code_counts_[snp * codes_with_missing + y];
    });
    std::sort(order, order + 2);
    std::copy(order, order + 3, &listed_[snp * 3]);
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

covariate_cells covariate_sums::all() const {
  const uint64_t k = covariates_.count;
  covariate_cells cells;
  cells.covariates = k;
  cells.sums.assign(genotype_codes * genotype_codes * k, 0);
  cells.cross = total_cross_;
  cells.trait.counts[0][0] = individuals_;
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    for (uint64_t j = 0; j < k; ++j) cells.sums[j] += value(individual, j);
    cells.trait.sums[0][0] += value(individual, k);
  }
  cells.trait.sum_squares = cells.cross[k * side_ + k];
  return cells;
}

void covariate_sums::fill_listed_rows(uint64_t snp, uint64_t* rows) const {
  const uint64_t* zero = trait_plane(planes_, snp, plane_genotype0);
  const uint64_t* one = trait_plane(planes_, snp, plane_genotype1);
  const uint64_t* missing = trait_plane(planes_, snp, plane_missing);
  const uint8_t* listed = &listed_[snp * 3];
  const uint64_t tail = individuals_ % bits_per_word;
  for (uint64_t w = 0; w < words_; ++w) {
    const uint64_t at = w * snp_lanes;
    const uint64_t in_group =
        w + 1 < words_ || tail == 0 ? ~uint64_t{0} : (uint64_t{1} << tail) - 1;
    const uint64_t of_code[3] = {zero[at], one[at], ~(zero[at] | one[at] | missing[at]) & in_group};
    rows[w] = of_code[listed[0]];
    rows[words_ + w] = of_code[listed[1]];
  }
}

void covariate_sums::block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                           uint64_t partner_end, scratch& work, covariate_cells* out,
                           const uint64_t* skipped) const {
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  if (anchors == 0 || partners == 0) return;
  // Block SNP s's listed rows at rows + 2 s words: the anchors', then the
  // partners'.
  work.rows.resize(2 * (anchors + partners) * words_);
  uint64_t* rows = work.rows.data();
  for (uint64_t a = 0; a < anchors; ++a) fill_listed_rows(anchor_begin + a, rows + 2 * a * words_);
  for (uint64_t p = 0; p < partners; ++p) {
    fill_listed_rows(partner_begin + p, rows + 2 * (anchors + p) * words_);
  }
  const auto first_of = [&](uint64_t a) {
    return skipped != nullptr ? std::min(skipped[a], partners) : uint64_t{0};
  };
  // Each pair's four listed cells, added up over the passes.
  const uint64_t cell_values = 4 * stride_;
  work.products.assign(anchors * partners * cell_values, 0.0);
  for (uint64_t begin = 0; begin < words_; begin += chunk_words_) {
    const uint64_t words = std::min(chunk_words_, words_ - begin);
    const double* values = value_rows() + begin * bits_per_word * stride_;
    for (uint64_t a = 0; a < anchors; ++a) {
      const uint64_t* anchor_rows[2] = {rows + 2 * a * words_ + begin,
                                        rows + (2 * a + 1) * words_ + begin};
      for (uint64_t p = first_of(a); p < partners; ++p) {
        const uint64_t* partner_rows[2] = {rows + 2 * (anchors + p) * words_ + begin,
                                           rows + (2 * (anchors + p) + 1) * words_ + begin};
        cell_sums_(anchor_rows, partner_rows, words, values, stride_,
                   work.products.data() + (a * partners + p) * cell_values);
      }
    }
  }
  block_from(anchor_begin, anchor_end, partner_begin, partner_end, work.products.data(), work, out,
             skipped);
}

void covariate_sums::block_from(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                                uint64_t partner_end, const double* products, scratch& work,
                                covariate_cells* out, const uint64_t* skipped) const {
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  const auto first_of = [&](uint64_t a) {
    return skipped != nullptr ? std::min(skipped[a], partners) : uint64_t{0};
  };
  const uint64_t cell_values = 4 * stride_;
  // With each SNP's missing individuals' cross products held, those over
  // the anchor's individuals once per anchor.
  const uint64_t area = side_ * side_;
  for (uint64_t a = 0; a < anchors; ++a) {
    const uint64_t first = first_of(a);
    if (first == partners) continue;
    const square_sum* anchor_cross = total_cross_.data();
    if (!missing_cross_.empty()) {
      work.anchor_cross.resize(area);
      const square_sum* missing = &missing_cross_[(anchor_begin + a) * area];
      for (uint64_t j = 0; j < area; ++j) work.anchor_cross[j] = total_cross_[j] - missing[j];
      anchor_cross = work.anchor_cross.data();
    }
    for (uint64_t p = first; p < partners; ++p) {
      assemble(anchor_begin + a, partner_begin + p, anchor_cross,
               products + (a * partners + p) * cell_values, work.corrections,
               out[a * partners + p]);
    }
  }
}

void covariate_sums::assemble(uint64_t anchor, uint64_t partner, const square_sum* anchor_cross,
                              const double* products, std::vector<int64_t>& corrections,
                              covariate_cells& cells) const {
  const uint64_t k = covariates_.count;
  cells.trait = quant_cells();
  cells.covariates = k;
  // Every cell is written below: four from `products`, five from them and
  // the SNPs' sums.
  cells.sums.resize(genotype_codes * genotype_codes * k);
  const bool by_snp = !missing_cross_.empty();
  const uint64_t area = side_ * side_;
  cells.cross.resize(area);
  const square_sum* partner_missing = by_snp ? &missing_cross_[partner * area] : nullptr;
  for (uint64_t j = 0; j < area; ++j) {
    cells.cross[j] = by_snp ? anchor_cross[j] - partner_missing[j] : anchor_cross[j];
  }
  // Column j's sum over cell (g, h): q's in the trait's cells.
  const auto cell = [&](int g, int h, uint64_t j) -> int64_t& {
    return j < k ? cells.sums[(g * genotype_codes + h) * k + j] : cells.trait.sums[g][h];
  };
  const uint8_t* anchor_listed = &listed_[anchor * 3];
  const uint8_t* partner_listed = &listed_[partner * 3];
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      const double* sums = products + (2 * g + h) * stride_;
      for (uint64_t j = 0; j < side_; ++j) {
        cell(anchor_listed[g], partner_listed[h], j) = static_cast<int64_t>(sums[j]);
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
  for (uint64_t m = missing_begin_[partner]; m < missing_begin_[partner + 1]; ++m) {
    const uint32_t individual = missing_[m];
    const uint8_t genotype = code(individual, anchor);
    ++anchor_counts[genotype];
    add_values(individual, anchor_sums + genotype * side_);
    if (!by_snp && genotype != missing_genotype) add_cross(individual, -1, cells.cross.data());
  }
  for (uint64_t m = missing_begin_[anchor]; m < missing_begin_[anchor + 1]; ++m) {
    const uint32_t individual = missing_[m];
    const uint8_t genotype = code(individual, partner);
    ++partner_counts[genotype];
    add_values(individual, partner_sums + genotype * side_);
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
  // The anchor's listed rows are whole once their cells of the partner's
  // left-out genotype are; the anchor's left-out row is the rest of each
  // column.
  const int left_out = anchor_listed[2], partner_left_out = partner_listed[2];
  for (uint64_t j = 0; j < side_; ++j) {
    for (int g = 0; g < 2; ++g) {
      const int code = anchor_listed[g];
      cell(code, partner_left_out, j) =
          row_sum(code, j) - cell(code, partner_listed[0], j) - cell(code, partner_listed[1], j);
    }
    for (int h = 0; h < genotype_codes; ++h) {
      cell(left_out, h, j) =
          column_sum(h, j) - cell(anchor_listed[0], h, j) - cell(anchor_listed[1], h, j);
    }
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
