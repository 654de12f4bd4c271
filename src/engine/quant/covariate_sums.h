// The sufficient statistics of a quantitative trait's tests with covariates
// (stats/covariate_tests.h) from the bit-packed genotypes: per joint
// genotype cell the count and the sums of q and of each covariate; the
// cross products of the covariates and q over every individual of the
// trait, less those of the individuals that the pair's missing genotypes
// remove. Every sum is an exact integer, so the literal form (pair(), one
// individual after another) and the fast form (block()) give the same
// values, and the order in which threads take the pairs changes no bit.
//
// The fast form is quant_sums' blocked product with k + 1 weights instead
// of one: for each of the columns c_1 ... c_k, q (and zero columns to make
// their number a multiple of three) and each genotype g, h in {0, 1}, the
// dot product sum of c_i [A_i = g] [B_i = h] over the individuals,
// 4 (k + 1) per pair, by the dispatched six-row kernel (quant_dot_choice's
// `wide`) on integer-valued doubles (exact: every |c| <= 2^30 and at most
// 2^22 individuals keep each partial sum below 2^52). The cells of genotype
// 2 follow from each SNP's sums by code, less what the other SNP's missing
// genotypes remove. Only the pairs a block's caller tests are summed.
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

  // Scratch of one thread for block().
  struct scratch {
    std::vector<double> left, right, products;
    std::vector<int64_t> corrections;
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
  // Rows (column j, genotype g) of one anchor over one chunk, from its
  // indicator rows: left + (j * 2 + g) * quant_chunk_individuals.
  void fill_anchor_rows(uint64_t anchor, uint64_t chunk, double* left) const;
  // The indicator rows of partners [partner_begin, partner_end) over
  // chunks [chunk_begin, chunk_end), in work.right (aligned): partner p's
  // row h of chunk c at (((c - chunk_begin) * partners + p) * 2 + h) *
  // quant_chunk_individuals.
  const double* fill_partner_rows(uint64_t partner_begin, uint64_t partner_end,
                                  uint64_t chunk_begin, uint64_t chunk_end, scratch& work) const;
  // A pair's cells from its dot products (`products`, as block() lays them
  // out for its anchor) and the SNPs' sums by code.
  // `corrections`: scratch.
  void assemble(uint64_t anchor, uint64_t partner, const double* products, uint64_t partners,
                uint64_t partner_index, std::vector<int64_t>& corrections,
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
  quant_dot_kernel kernel_;
  quant_count_kernel count_;
  uint64_t words_;               // plane words of the trait's group
  uint64_t columns_;             // k + 1 rounded up to a multiple of 3: the weights of block()
  std::vector<double> weights_;  // [j * padded individuals + i], 0 past the end
  // Per SNP and code (0, 1, 2, missing): [snp * 4 + code] individuals and
  // [(snp * 4 + code) * side + j] sums of column j.
  std::vector<uint64_t> code_counts_;
  std::vector<int64_t> code_sums_;
  std::vector<uint64_t> missing_begin_;  // per SNP, into missing_
  std::vector<uint32_t> missing_;
};

}  // namespace pairscan
