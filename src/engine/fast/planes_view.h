// The layout of the bit-packed genotypes, as the kernels see it: plain
// pointers and sizes. See genotype_planes.h for the layout itself.
#pragma once

#include <cstdint>

namespace pairscan {

constexpr uint64_t snp_lanes = 8;
constexpr uint64_t bits_per_word = 64;
constexpr int plane_count = 3;
constexpr int plane_genotype0 = 0;
constexpr int plane_genotype1 = 1;
constexpr int plane_missing = 2;
constexpr int group_count = 2;
constexpr int group_cases = 0;
constexpr int group_controls = 1;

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
