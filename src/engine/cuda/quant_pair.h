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
// (stats/quant_cell_margins.h).
//
// The screen's record of a pair (quant_screen_bound()) follows from its
// cells, so that only the pairs the host must test come back with theirs.
//
// Layout: word w of plane k (genotype 0, genotype 1, missing) of SNP s at
// words[(k * plane_words + w) * pitch + s], so that the threads of a warp,
// partners side by side, read consecutive words; bit b of v of the
// individuals of word w at value_bits[b * plane_words + w]; q at values[i].
#pragma once

#include <cstdint>

#include "common/bits.h"
#include "common/hd.h"
#include "stats/quant_cell_margins.h"
#include "genotype/genotype_codes.h"
#include "stats/additive_rank.h"
#include "stats/linear_tests.h"
#include "stats/scan_test.h"

#if !defined(__CUDA_ARCH__)
#include <cstring>
#endif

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

// The float of IEEE bits `bits`.
static inline HD float float_of_bits(uint32_t bits) {
#if defined(__CUDA_ARCH__)
  return __uint_as_float(bits);
#else
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
#endif
}

// The least float at or above x > 0 (infinity above the largest float).
static inline HD float float_at_least(double x) {
  const float nearest = static_cast<float>(x);
  if (!(static_cast<double>(nearest) < x)) return nearest;
#if defined(__CUDA_ARCH__)
  return __uint_as_float(__float_as_uint(nearest) + 1u);
#else
  uint32_t bits;
  std::memcpy(&bits, &nearest, sizeof bits);
  return float_of_bits(bits + 1u);
#endif
}

// What the screen hands the host of a pair: a bound of its F by the scan's
// test, never below the F the host computes from the same cells
// (stats/linear_tests.h), and the test's own degrees of freedom. NaN where
// the test has none (the host's test is NA); infinity where the bound
// cannot tell (the residual within its widening: the host decides).
struct quant_screen_record {
  float bound;
  int32_t df1;
  int32_t df2;
};

// The bound is the joint test's F from the host's formulas, its sum of
// squares between the cells widened up by 2^-40 and the residual down by
// 2^-40 of the total and between sums (the two forms' roundings differ by
// far less: some 40 roundings of 2^-53 each), rounded up to a float. The
// interaction test's F is no larger than the same with its own degrees of
// freedom: its model's sum of squares is the between one less the
// additive model's, which is not negative.
static inline HD quant_screen_record quant_screen_bound(scan_test test, const quant_cells& cells) {
  uint64_t n = 0;
  int64_t total = 0;
  int size = 0;
  uint32_t present = 0;
  HD_UNROLL
  for (int c = 0; c < genotype_codes * genotype_codes; ++c) {
    const uint64_t count = cells.counts[c / genotype_codes][c % genotype_codes];
    if (count == 0) continue;
    n += count;
    total += cells.sums[c / genotype_codes][c % genotype_codes];
    ++size;
    present |= 1u << c;
  }
  quant_screen_record record;
  record.df1 = test == scan_test::joint ? size - 1 : size - 1 - additive_rank_of(present);
  record.df2 = static_cast<int32_t>(static_cast<int64_t>(n) - size);
  if (record.df1 <= 0 || record.df2 <= 0) {
    record.bound = float_of_bits(0x7fc00000u);  // NaN
    return record;
  }
  const double individuals = static_cast<double>(n);
  double between = 0.0;
  HD_UNROLL
  for (int c = 0; c < genotype_codes * genotype_codes; ++c) {
    const uint64_t count = cells.counts[c / genotype_codes][c % genotype_codes];
    if (count == 0) continue;
    const int64_t sum = cells.sums[c / genotype_codes][c % genotype_codes];
    const double d = static_cast<double>(static_cast<square_sum>(n) * sum -
                                         static_cast<square_sum>(total) * count);
    between += d * d / (static_cast<double>(count) * individuals * individuals);
  }
  const double total_ss = static_cast<double>(static_cast<square_sum>(n) * cells.sum_squares -
                                              static_cast<square_sum>(total) * total) /
                          individuals;
  constexpr double widening = 0x1p-40;
  const double residual = total_ss - between - widening * (total_ss + between);
  if (!(residual > 0.0)) {
    record.bound = float_of_bits(0x7f800000u);  // infinity
    return record;
  }
  record.bound = float_at_least((between * (1.0 + widening) / record.df1) /
                                (residual / static_cast<double>(record.df2)));
  return record;
}

}  // namespace pairscan
