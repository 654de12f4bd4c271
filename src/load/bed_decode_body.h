// The .bed decoding loop over a bit-extraction policy, included by the
// portable and the BMI2 decoder files, each compiled for its own target.
// Everything here is static, so the two share no compiled code.
#pragma once

#include <cstring>

#include "common/bits.h"
#include "genotype/genotype_codes.h"
#include "load/bed_decode.h"

namespace pairscan {
namespace {

constexpr uint64_t even_bits = 0x5555555555555555ULL;
constexpr uint64_t odd_bits = 0xaaaaaaaaaaaaaaaaULL;
constexpr uint64_t all_bits = ~uint64_t{0};

// The bit streams of one group's two code bits, the word being filled kept in
// registers. Appending has no branch, since whether a piece spills into the
// next word is as unpredictable as the order of the phenotypes: the word is
// stored every time, and a conditional move picks what the next one starts
// with.
struct plane_streams {
  static constexpr int streams = 2;
  uint64_t* at[streams];  // the word being filled, in each stream
  uint64_t stride = 1;
  uint64_t partial[streams] = {0, 0};
  unsigned fill = 0;

  // Appends the low `count` bits of each of `bits` (nothing above them set).
  inline void append(const uint64_t bits[streams], unsigned count) {
    const unsigned end = fill + count;
    const bool spills = end >= bits_per_word;
    const uint64_t step = spills ? stride : 0;
    for (int plane = 0; plane < streams; ++plane) {
      const uint64_t filled = partial[plane] | (bits[plane] << fill);
      *at[plane] = filled;
      const uint64_t rest = (bits[plane] >> 1) >> (bits_per_word - 1 - fill);
      partial[plane] = spills ? rest : filled;
      at[plane] += step;
    }
    fill = end % bits_per_word;
  }
  inline void finish() {
    if (fill > 0) {
      for (int plane = 0; plane < streams; ++plane) *at[plane] = partial[plane];
    }
  }
};

template <class Bits>
static void decode_snp(const bed_layout& layout, const uint8_t* bytes,
                       uint64_t* const out[group_count][plane_count], uint64_t stride,
                       uint64_t counts[group_count][plane_count]) {
  // Everything the loop updates is local, so that it stays in registers.
  // The group's low and high code bits are streamed into its genotype-0 and
  // genotype-1 planes, and turned into the three planes at the end: two
  // streams to append to instead of three. Every word gets stored, so
  // nothing needs clearing.
  plane_streams streams[group_count];
  for (int group = 0; group < group_count; ++group) {
    streams[group].at[0] = out[group][plane_genotype0];
    streams[group].at[1] = out[group][plane_genotype1];
    streams[group].stride = stride;
  }
  const uint64_t snp_bytes = layout.snp_bytes;
  const uint64_t fam_words = layout.fam_words;
  const uint64_t* const masks[group_count] = {layout.group_masks[group_cases],
                                              layout.group_masks[group_controls]};
  const uint8_t* const mask_counts[group_count] = {layout.group_mask_counts[group_cases],
                                                   layout.group_mask_counts[group_controls]};
  for (uint64_t fam_word = 0; fam_word < fam_words; ++fam_word) {
    // Sixteen bytes hold 64 individuals; the SNP's last ones may be fewer.
    constexpr uint64_t word_bytes = bits_per_word / bed_codes_per_byte;
    uint64_t packed[2] = {0, 0};
    const uint64_t offset = fam_word * word_bytes;
    if (snp_bytes - offset >= word_bytes) {
      std::memcpy(&packed[0], bytes + offset, sizeof packed[0]);
      std::memcpy(&packed[1], bytes + offset + sizeof packed[0], sizeof packed[1]);
    } else {
      std::memcpy(packed, bytes + offset, snp_bytes - offset);
    }
    constexpr unsigned half_word = bits_per_word / 2;
    const uint64_t low = Bits::extract(packed[0], even_bits) |
                         (Bits::extract(packed[1], even_bits) << half_word);
    const uint64_t high = Bits::extract(packed[0], odd_bits) |
                          (Bits::extract(packed[1], odd_bits) << half_word);
    for (int group = 0; group < group_count; ++group) {
      const uint64_t mask = masks[group][fam_word];
      if (mask == 0) continue;
      // The group's individuals' two code bits, then the planes from them:
      // two extractions a group instead of three.
      uint64_t group_low = low, group_high = high;
      unsigned count = bits_per_word;
      if (mask != all_bits) {
        group_low = Bits::extract(low, mask);
        group_high = Bits::extract(high, mask);
        count = mask_counts[group][fam_word];
      }
      const uint64_t bits[2] = {group_low, group_high};
      streams[group].append(bits, count);
    }
  }
  for (plane_streams& group_streams : streams) group_streams.finish();
  // Code bits to planes (11 genotype 0, 10 genotype 1, 01 missing), counted
  // on the way.
  for (int group = 0; group < group_count; ++group) {
    uint64_t set_bits[plane_count] = {0, 0, 0};
    for (uint64_t w = 0; w < layout.group_words[group]; ++w) {
      const uint64_t low = out[group][plane_genotype0][w * stride];
      const uint64_t high = out[group][plane_genotype1][w * stride];
      uint64_t planes[plane_count];
      planes[plane_genotype0] = low & high;
      planes[plane_genotype1] = high & ~low;
      planes[plane_missing] = low & ~high;
      for (int plane = 0; plane < plane_count; ++plane) {
        out[group][plane][w * stride] = planes[plane];
        set_bits[plane] += static_cast<uint64_t>(word_popcount(planes[plane]));
      }
    }
    for (int plane = 0; plane < plane_count; ++plane) counts[group][plane] = set_bits[plane];
  }
}

}  // namespace
}  // namespace pairscan
