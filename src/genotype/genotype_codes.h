// The vocabulary every layer shares: genotype codes, the shape of the
// analysed matrix, and the groups and planes in which the stores hold it.
#pragma once

#include <cstdint>

namespace pairscan {

// Genotype codes: the count 0, 1 or 2 from the input; anything else the input
// holds is a missing genotype, which counts in no cell of any table.
constexpr uint8_t genotype_codes = 3;
constexpr uint8_t missing_genotype = 3;

// Shape of the analysed matrix. Individuals are in analysis order: the
// `cases` case rows first, then the `controls` control rows.
struct matrix_shape {
  uint64_t individuals = 0;
  uint64_t snps = 0;
  uint64_t cases = 0;
  uint64_t controls = 0;
};

// Genotype counts of one SNP, without pseudo-counts; index = genotype code.
// Missing genotypes are in no count.
struct snp_genotype_counts {
  uint64_t cases[3] = {0, 0, 0};
  uint64_t controls[3] = {0, 0, 0};
};

// The two phenotype groups, in analysis order.
constexpr int group_count = 2;
constexpr int group_cases = 0;
constexpr int group_controls = 1;

// The bit planes of one SNP and group: genotype 0, genotype 1 and missing;
// genotype 2 is what is in none of them.
constexpr int plane_count = 3;
constexpr int plane_genotype0 = 0;
constexpr int plane_genotype1 = 1;
constexpr int plane_missing = 2;

// Individuals per plane word: individual i of a group is bit i % 64 of
// word i / 64.
constexpr uint64_t bits_per_word = 64;

// A SNP's genotype counts from its plane counts: plane_counts[g][p] set
// bits of plane p in group g of `shape`, genotype 2 what is in no plane.
template <class Count>
inline snp_genotype_counts counts_of_planes(const matrix_shape& shape,
                                            const Count plane_counts[group_count][plane_count]) {
  snp_genotype_counts result;
  for (int group = 0; group < group_count; ++group) {
    uint64_t* target = group == group_cases ? result.cases : result.controls;
    const uint64_t size = group == group_cases ? shape.cases : shape.controls;
    const uint64_t zero = static_cast<uint64_t>(plane_counts[group][plane_genotype0]);
    const uint64_t one = static_cast<uint64_t>(plane_counts[group][plane_genotype1]);
    const uint64_t missing = static_cast<uint64_t>(plane_counts[group][plane_missing]);
    target[0] = zero;
    target[1] = one;
    target[2] = size - zero - one - missing;
  }
  return result;
}

inline uint64_t words_for(uint64_t individuals) {
  return (individuals + bits_per_word - 1) / bits_per_word;
}

}  // namespace pairscan
