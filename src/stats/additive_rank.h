// The rank of the two-way additive model's columns besides the intercept
// (y ~ A + B, each SNP's genotype a factor) over a pair's cells with
// individuals: the levels present at the two SNPs less the connected
// components of the cells (levels joined by a cell with individuals), less
// one for the intercept. The one definition for the host's F tests
// (stats/linear_tests.h) and the GPU's screen, in registers there: every
// loop has a constant bound.
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"
#include "genotype/genotype_codes.h"

namespace pairscan {

// `present`: bit 3 g1 + g2 set where cell (g1, g2) has individuals.
static inline HD int additive_rank_of(uint32_t present) {
  // Row g1's columns, and the rows of each column.
  uint32_t rows_of_column[genotype_codes] = {0, 0, 0};
  uint32_t columns_of_row[genotype_codes] = {0, 0, 0};
  HD_UNROLL
  for (int g1 = 0; g1 < genotype_codes; ++g1) {
    HD_UNROLL
    for (int g2 = 0; g2 < genotype_codes; ++g2) {
      if ((present >> (genotype_codes * g1 + g2)) & 1u) {
        columns_of_row[g1] |= 1u << g2;
        rows_of_column[g2] |= 1u << g1;
      }
    }
  }
  uint32_t rows = 0, columns = 0;
  HD_UNROLL
  for (int g = 0; g < genotype_codes; ++g) {
    rows |= columns_of_row[g] != 0 ? 1u << g : 0u;
    columns |= rows_of_column[g] != 0 ? 1u << g : 0u;
  }
  const int levels = word_popcount(rows) + word_popcount(columns);
  // Every component holds a row: grow one from the lowest row left until
  // it holds still (three steps join any rows of a 3 x 3 table), and count.
  int components = 0;
  uint32_t rows_left = rows;
  HD_UNROLL
  for (int round = 0; round < genotype_codes; ++round) {
    if (rows_left == 0) break;
    uint32_t reached = rows_left & (~rows_left + 1u);
    HD_UNROLL
    for (int step = 0; step < genotype_codes; ++step) {
      uint32_t reached_columns = 0;
      HD_UNROLL
      for (int g = 0; g < genotype_codes; ++g) {
        reached_columns |= (reached >> g) & 1u ? columns_of_row[g] : 0u;
      }
      HD_UNROLL
      for (int g = 0; g < genotype_codes; ++g) {
        reached |= (reached_columns >> g) & 1u ? rows_of_column[g] : 0u;
      }
    }
    rows_left &= ~reached;
    ++components;
  }
  return levels - components - 1;
}

}  // namespace pairscan
