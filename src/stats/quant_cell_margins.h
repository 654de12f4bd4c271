// A pair's nine cells from the four of genotypes 0 and 1 at both SNPs and
// its margins: each SNP's counts and sums of q by genotype over the pair's
// individuals (those with a genotype at the other SNP too). The cells of
// genotype 2 are what the margins leave. Every engine completes a pair's
// cells here, the CPU's and the GPU's kernels alike; all of it is exact
// integer arithmetic.
#pragma once

#include <cstdint>

#include "common/hd.h"
#include "genotype/genotype_codes.h"
#include "stats/linear_tests.h"

namespace pairscan {

struct quant_margins {
  // Row g: the first SNP's genotype g; column h: the second's genotype h.
  uint64_t row_counts[genotype_codes];
  uint64_t column_counts[genotype_codes];
  int64_t row_sums[genotype_codes];
  int64_t column_sums[genotype_codes];
};

// `counts` and `sums`: cell (g, h) at 2 g + h for g, h in {0, 1};
// `sum_squares` over the pair's individuals. Writes every field of `cells`.
static inline HD void complete_quant_cells(const uint64_t* counts, const int64_t* sums,
                                           const quant_margins& margins, square_sum sum_squares,
                                           quant_cells& cells) {
  HD_UNROLL
  for (int g = 0; g < 2; ++g) {
    HD_UNROLL
    for (int h = 0; h < 2; ++h) {
      cells.counts[g][h] = counts[2 * g + h];
      cells.sums[g][h] = sums[2 * g + h];
    }
  }
  HD_UNROLL
  for (int g = 0; g < 2; ++g) {
    cells.counts[g][2] = margins.row_counts[g] - cells.counts[g][0] - cells.counts[g][1];
    cells.sums[g][2] = margins.row_sums[g] - cells.sums[g][0] - cells.sums[g][1];
    cells.counts[2][g] = margins.column_counts[g] - cells.counts[0][g] - cells.counts[1][g];
    cells.sums[2][g] = margins.column_sums[g] - cells.sums[0][g] - cells.sums[1][g];
  }
  cells.counts[2][2] = margins.row_counts[2] - cells.counts[2][0] - cells.counts[2][1];
  cells.sums[2][2] = margins.row_sums[2] - cells.sums[2][0] - cells.sums[2][1];
  cells.sum_squares = sum_squares;
}

}  // namespace pairscan
