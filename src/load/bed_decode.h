// Decoding one SNP of a PLINK .bed (SNP-major) into the bit planes of the
// analysis: genotype 0, genotype 1 and missing, cases and controls apart, in
// analysis order (each group in .fam order).
//
// .bed codes, two bits per individual, the first individual in the low bits
// of the first byte: 00 homozygous A1 (genotype 2, the count of A1 alleles),
// 10 heterozygous (1), 11 homozygous A2 (0), 01 missing.
#pragma once

#include <cstdint>

#include "genotype/genotype_codes.h"

namespace pairscan {

// Individuals per .bed byte, two bits each.
constexpr uint64_t bed_codes_per_byte = 4;

struct bed_layout {
  uint64_t fam_individuals = 0;  // individuals in the .fam
  uint64_t snp_bytes = 0;        // ceil(fam_individuals / 4)
  uint64_t fam_words = 0;        // ceil(fam_individuals / 64)
  // Per group (0 cases, 1 controls) and .fam word of 64 individuals: which of
  // them belong to the group. Individuals without a phenotype are in neither.
  const uint64_t* group_masks[group_count] = {nullptr, nullptr};
  // The number of bits set in each mask.
  const uint8_t* group_mask_counts[group_count] = {nullptr, nullptr};
  uint64_t group_words[group_count] = {0, 0};  // ceil(group size / 64)
};

// Decodes the snp_bytes bytes of one SNP into out[g][p]: group_words[g]
// words each, `stride` words apart, all of them overwritten; and the number
// of bits set in each plane into counts[g][p]. Padding bits of the last byte
// are ignored.
typedef void (*bed_decoder)(const bed_layout& layout, const uint8_t* bytes,
                            uint64_t* const out[group_count][plane_count], uint64_t stride,
                            uint64_t counts[group_count][plane_count]);

void decode_bed_snp_portable(const bed_layout& layout, const uint8_t* bytes,
                             uint64_t* const out[group_count][plane_count], uint64_t stride,
                             uint64_t counts[group_count][plane_count]);
#if defined(PAIRSCAN_X86_KERNELS)
void decode_bed_snp_bmi2(const bed_layout& layout, const uint8_t* bytes,
                         uint64_t* const out[group_count][plane_count], uint64_t stride,
                         uint64_t counts[group_count][plane_count]);
#endif

// The fastest decoder this processor can run (BMI2's PEXT where present).
bed_decoder best_bed_decoder();

}  // namespace pairscan
