// The sufficient statistics of a quantitative trait's tests with covariates
// (stats/covariate_tests.h) from the bit-packed genotypes: per joint
// genotype cell the count and the sums of q and of each covariate; the
// cross products of the covariates and q over every individual of the
// trait, less those of the individuals that the pair's missing genotypes
// remove. Every sum is an exact integer, so the literal form (pair(), one
// individual after another) and the fast form (block()) give the same
// values, and the order in which threads take the pairs changes no bit.
//
// The fast form takes each pair's cells of the genotypes that its SNPs
// hold fewest individuals of: every SNP lists two of its genotypes (its
// most common one left out), and for each of the four cells of a listed
// genotype at both SNPs the dispatched kernel (quant_dot_choice's
// `cell_sums`) walks the individuals in the cell and adds their rows of
// c_1 ... c_k, q as integer-valued doubles (exact: every |c| <= 2^30 and
// at most 2^22 individuals keep each partial sum below 2^52). The other
// five cells follow from each SNP's sums by code, less what the other
// SNP's missing genotypes remove. Only the pairs a block's caller tests are
// summed.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/quant/quant_sums.h"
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
  // `kernel`: the dot products and counts of block().
  covariate_sums(const genotype_planes& planes, const quantised_trait& trait,
                 const quantised_covariates& covariates,
                 uint64_t held_bytes_limit = uint64_t{1} << 30,
                 const quant_dot_choice& kernel = best_quant_dot());

  // One pair, individual by individual: the reference.
  covariate_cells pair(uint64_t first_snp, uint64_t second_snp) const;
  // One SNP's cells: genotype g in cell (g, 0).
  covariate_cells snp(uint64_t snp) const;
  // Every individual, in cell (0, 0).
  covariate_cells all() const;

  // Scratch of one thread for block().
  struct scratch {
    std::vector<uint64_t> rows;
    std::vector<double> products;
    std::vector<int64_t> corrections;
    std::vector<square_sum> anchor_cross;
  };
  // The cells of every pair of anchors [anchor_begin, anchor_end) by
  // partners [partner_begin, partner_end) (each at most quant_block_side):
  // out[(anchor - anchor_begin) * (partner_end - partner_begin) + partner -
  // partner_begin]. Any pair, tested or not; with `skipped`, anchor a's
  // first skipped[a - anchor_begin] partners are left out (their cells left
  // as they were). `out`'s vectors are reused.
  void block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
             uint64_t partner_end, scratch& work, covariate_cells* out,
             const uint64_t* skipped = nullptr) const;
  // The same from the sums of each pair's four listed cells, summed
  // elsewhere (a device's): `products` per pair of the block (as `out`)
  // 4 stride() values, cell (g, h) of the SNPs' listed genotypes g and h
  // (0, 1) at (2 g + h) stride(), column j (c_1 ... c_k, q) at j.
  void block_from(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                  uint64_t partner_end, const double* products, scratch& work, covariate_cells* out,
                  const uint64_t* skipped = nullptr) const;

  // What a device needs to sum the listed cells: each SNP's bit rows of its
  // two listed genotypes (rows[0 ... words()) and rows[words() ...
  // 2 words())), and each individual's columns, side() of them
  // (value_columns()[i * side() + j]).
  void listed_rows(uint64_t snp, uint64_t* rows) const { fill_listed_rows(snp, rows); }
  const int64_t* value_columns() const { return value_ints_.data(); }
  uint64_t side() const { return side_; }
  uint64_t stride() const { return stride_; }
  uint64_t words() const { return words_; }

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
  // Column j of individual i: covariate j, or q for j = k.
  int64_t value(uint64_t individual, uint64_t j) const {
    return j < covariates_.count ? covariates_.values[individual * covariates_.count + j]
                                 : trait_.values[individual];
  }
  // The bit rows of `snp`'s two listed genotypes over every plane word:
  // rows[0 ... words) and rows[words ... 2 words).
  void fill_listed_rows(uint64_t snp, uint64_t* rows) const;
  // Individual i's values, c_1 ... c_k, q and zeros to the stride.
  const double* value_rows() const { return value_rows_.data() + value_rows_offset_; }
  // Adds individual i's columns to sums[0 ... k].
  void add_values(uint64_t individual, int64_t* __restrict sums) const {
    const int64_t* __restrict row = &value_ints_[individual * side_];
    for (uint64_t j = 0; j < side_; ++j) sums[j] += row[j];
  }
  // A pair's cells from the sums of its listed cells (`products`, as the
  // cell-sum kernel gives them) and the SNPs' sums by code.
  // `anchor_cross`: the cross products over every individual, less those
  // over the anchor's missing ones when missing_cross_ holds them.
  // `corrections`: scratch.
  void assemble(uint64_t anchor, uint64_t partner, const square_sum* anchor_cross,
                const double* products, std::vector<int64_t>& corrections,
                covariate_cells& cells) const;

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
  quant_cell_sum_kernel cell_sums_;
  quant_count_kernel count_;
  uint64_t words_;        // plane words of the trait's group
  uint64_t stride_;       // k + 1 rounded up to a multiple of 4
  uint64_t chunk_words_;  // plane words of one pass of block()
  // [i * stride + j]: column j of individual i (zeros past k + 1 and past
  // the individuals, to whole words), from the first 32-byte aligned double.
  std::vector<double> value_rows_;
  std::vector<int64_t> value_ints_;  // [i * (k + 1) + j], the same columns as integers
  uint64_t value_rows_offset_ = 0;
  // Per SNP its listed genotypes, then the genotype left out: [snp * 3 ...].
  std::vector<uint8_t> listed_;
  // Per SNP and code (0, 1, 2, missing): [snp * 4 + code] individuals and
  // [(snp * 4 + code) * side + j] sums of column j.
  std::vector<uint64_t> code_counts_;
  std::vector<int64_t> code_sums_;
  std::vector<uint64_t> missing_begin_;  // per SNP, into missing_
  std::vector<uint32_t> missing_;
};

}  // namespace pairscan
