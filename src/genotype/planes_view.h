// The layout of the bit-packed genotypes, as the kernels see it: plain
// pointers and sizes. See genotype_planes.h for the layout itself.
#pragma once

#include <cstdint>

#include "genotype/genotype_codes.h"

namespace pairscan {

// SNPs per block: one 512-bit row holds the same word of eight SNPs.
constexpr uint64_t snp_lanes = 8;

// What a kernel reads: plain pointers and sizes, no library types, so the
// per-ISA kernels share no inline code with the rest of the program.
struct planes_view {
  const uint64_t* words = nullptr;  // block after block, 64-byte aligned
  uint64_t block_words = 0;         // words in one block
  uint64_t snps = 0;
  uint64_t blocks = 0;
  uint64_t group_words[group_count] = {0, 0};   // words per plane
  uint64_t group_offset[group_count] = {0, 0};  // rows of 8 words into a block
  int32_t group_size[group_count] = {0, 0};
  // Per SNP (padded to whole blocks) and group: genotype 0, genotype 1 and
  // missing counts.
  const int32_t* counts[group_count][plane_count] = {};
  // Per block and group: 1 if any SNP of the block misses a genotype there.
  const uint8_t* block_missing[group_count] = {nullptr, nullptr};
};

}  // namespace pairscan
