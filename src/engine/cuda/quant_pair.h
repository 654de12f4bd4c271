// A quantitative trait's pair cells on the GPU: the exact sums of
// engine/quant/quant_sums.h from bit planes in the GPU's layout, one pair
// per thread. Plain C++ as well, so the tests and the host's stand-in for a
// device run the same code on the CPU.
//
// The four cells of genotypes 0 and 1 at both SNPs are popcounts of plane
// ANDs, and their sums of q popcounts of the same ANDs with the trait's
// bit planes: q = origin + v, v >= 0 an integer of `value_planes` bits, so
// the sum of q over a cell is count x origin plus the sum over b of 2^b
// times the cell's individuals with bit b of v set. The margins are each
// SNP's totals by genotype less the individuals where the other SNP is
// missing, taken one at a time (they are few), and the sum of q^2 the
// trait's total less that of every individual either SNP misses. Then the
// cells are completed as every engine completes them
// (engine/quant/quant_cell_margins.h).
//
// Layout: word w of plane k (genotype 0, genotype 1, missing) of SNP s at
// words[(k * plane_words + w) * pitch + s], so that the threads of a warp,
// partners side by side, read consecutive words; bit b of v of the
// individuals of word w at value_bits[b * plane_words + w]; q at values[i].
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"
#include "engine/quant/quant_cell_margins.h"
#include "genotype/genotype_codes.h"
#include "stats/linear_tests.h"

namespace pairscan {

// One SNP's counts and sums of q by genotype (0, 1, 2) over every
// individual with one.
struct quant_snp_totals {
  uint64_t counts[genotype_codes];
  int64_t sums[genotype_codes];
};

struct quant_device_planes {
  const uint64_t* words = nullptr;
  uint64_t pitch = 0;        // SNP columns of a row
  uint64_t plane_words = 0;  // words of one SNP's plane
  const uint64_t* value_bits = nullptr;
  int value_planes = 0;
  int64_t value_origin = 0;
  const int64_t* values = nullptr;
  const quant_snp_totals* totals = nullptr;  // per SNP column
  square_sum sum_squares = 0;                // of q^2 over every individual
};

// The cells of the pair of columns `anchor` and `partner` (every field).
static inline HD void quant_pair_cells(const quant_device_planes& planes, uint64_t anchor,
                                       uint64_t partner, quant_cells& cells) {
  const uint64_t words = planes.plane_words;
  const uint64_t pitch = planes.pitch;
  uint64_t counts[4] = {0, 0, 0, 0};
  uint64_t value_sums[4] = {0, 0, 0, 0};
  // Of each SNP's genotypes, the individuals the other one misses.
  uint64_t anchor_lost[genotype_codes] = {0, 0, 0}, partner_lost[genotype_codes] = {0, 0, 0};
  int64_t anchor_lost_sums[genotype_codes] = {0, 0, 0};
  int64_t partner_lost_sums[genotype_codes] = {0, 0, 0};
  square_sum lost_squares = 0;
  for (uint64_t w = 0; w < words; ++w) {
    const uint64_t* row = planes.words + w * pitch;
    const uint64_t a0 = row[anchor], b0 = row[partner];
    const uint64_t a1 = row[words * pitch + anchor], b1 = row[words * pitch + partner];
    const uint64_t am = row[2 * words * pitch + anchor];
    const uint64_t bm = row[2 * words * pitch + partner];
    const uint64_t cell[4] = {a0 & b0, a0 & b1, a1 & b0, a1 & b1};
    HD_UNROLL
    for (int c = 0; c < 4; ++c) counts[c] += static_cast<uint64_t>(word_popcount(cell[c]));
    for (int b = 0; b < planes.value_planes; ++b) {
      const uint64_t bits = planes.value_bits[static_cast<uint64_t>(b) * words + w];
      HD_UNROLL
      for (int c = 0; c < 4; ++c) {
        value_sums[c] += static_cast<uint64_t>(word_popcount(cell[c] & bits)) << b;
      }
    }
    for (uint64_t lost = am | bm; lost != 0; lost &= lost - 1) {
      const int bit_index = lowest_bit(lost);
      const uint64_t bit = uint64_t{1} << bit_index;
      const int64_t q = planes.values[w * 64 + static_cast<uint64_t>(bit_index)];
      lost_squares += static_cast<square_sum>(q) * q;
      // Each SNP's genotype there where it has one (then the other SNP has
      // none), else -1; counted by constant indices, which keep the counts
      // in registers on the GPU.
      const int anchor_code = (am & bit) != 0 ? -1 : (a0 & bit) != 0 ? 0 : (a1 & bit) != 0 ? 1 : 2;
      const int partner_code = (bm & bit) != 0 ? -1 : (b0 & bit) != 0 ? 0 : (b1 & bit) != 0 ? 1 : 2;
      HD_UNROLL
      for (int g = 0; g < genotype_codes; ++g) {
        anchor_lost[g] += anchor_code == g ? 1 : 0;
        anchor_lost_sums[g] += anchor_code == g ? q : 0;
        partner_lost[g] += partner_code == g ? 1 : 0;
        partner_lost_sums[g] += partner_code == g ? q : 0;
      }
    }
  }
  int64_t sums[4];
  HD_UNROLL
  for (int c = 0; c < 4; ++c) {
    sums[c] =
        static_cast<int64_t>(value_sums[c]) + static_cast<int64_t>(counts[c]) * planes.value_origin;
  }
  const quant_snp_totals& first = planes.totals[anchor];
  const quant_snp_totals& second = planes.totals[partner];
  quant_margins margins;
  HD_UNROLL
  for (int g = 0; g < genotype_codes; ++g) {
    margins.row_counts[g] = first.counts[g] - anchor_lost[g];
    margins.row_sums[g] = first.sums[g] - anchor_lost_sums[g];
    margins.column_counts[g] = second.counts[g] - partner_lost[g];
    margins.column_sums[g] = second.sums[g] - partner_lost_sums[g];
  }
  complete_quant_cells(counts, sums, margins, planes.sum_squares - lost_squares, cells);
}

}  // namespace pairscan
