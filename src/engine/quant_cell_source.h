// Where a quantitative trait's fast scan may take each block's screen and
// sums from, in place of the CPU's own kernels (engine/quant/quant_engine.h):
// a device (engine/cuda/device_quant_cells.h), and what it is given of the
// loaded scan to sum from. Its calls may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "genotype/genotype_planes.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"
#include "stats/scan_test.h"

namespace pairscan {

// Anchors and partners of one block of the fast form, the most a source is
// asked for at once.
constexpr uint64_t quant_block_side = 64;

class quant_cell_source {
 public:
  virtual ~quant_cell_source() = default;
  // Without covariates, the screen of a block (store indices): every
  // pair's bound of its F by `test`, never below the F of its exact cells
  // (NaN where the test has no degrees of freedom), with the test's degrees
  // of freedom, at bounds[index] (pair (a, p) at (a - anchor_begin) *
  // (partner_end - partner_begin) + p - partner_begin).
  virtual void screen_block(scan_test test, uint64_t anchor_begin, uint64_t anchor_end,
                            uint64_t partner_begin, uint64_t partner_end, f_test* bounds) = 0;
  // The exact cells of the block's pairs of indices pairs[0 ... count)
  // into out[0 ... count).
  virtual void exact_pairs(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                           uint64_t partner_end, const uint32_t* pairs, uint64_t count,
                           quant_cells* out) = 0;
  // With covariates: the sums of every pair's four listed cells (those of
  // its SNPs' listed genotypes g and h, 0 or 1), `stride` values a cell,
  // cell (g, h) at (2 g + h) stride, column j (c_1 ... c_k, q) at j.
  virtual void covariate_products(uint64_t anchor_begin, uint64_t anchor_end,
                                  uint64_t partner_begin, uint64_t partner_end,
                                  double* products) = 0;
};

// What a source sums from; every pointer outlives it.
struct quant_source_data {
  const genotype_planes* planes = nullptr;
  const quantised_trait* trait = nullptr;
  // Each SNP's cells by genotype over every individual with one.
  std::function<quant_snp_cells(uint64_t snp)> snp_cells;
  // With covariates (else empty): each SNP's bit rows of its two listed
  // genotypes, row_words words each (rows[0 ... row_words) and
  // rows[row_words ... 2 row_words)); each individual's `side` columns
  // c_1 ... c_k, q at value_columns[i * side + j]; `stride` the products'
  // values a cell.
  std::function<void(uint64_t snp, uint64_t* rows)> listed_rows;
  uint64_t row_words = 0;
  uint64_t side = 0;
  uint64_t stride = 0;
  const int64_t* value_columns = nullptr;
};

// Makes a source of `data`; throws std::runtime_error with the reason
// where it cannot.
using quant_cell_source_maker =
    std::function<std::unique_ptr<quant_cell_source>(const quant_source_data& data)>;

}  // namespace pairscan
