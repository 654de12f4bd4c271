// The .bed decoding loop over a bit-extraction policy, included by the
// portable and the BMI2 decoder files, each compiled for its own target.
// Everything here is static, so the two share no compiled code.
#pragma once

#include <cstring>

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
    const bool spills = end >= 64;
    const uint64_t step = spills ? stride : 0;
    for (int plane = 0; plane < streams; ++plane) {
      const uint64_t filled = partial[plane] | (bits[plane] << fill);
      *at[plane] = filled;
      const uint64_t rest = (bits[plane] >> 1) >> (63 - fill);
      partial[plane] = spills ? rest : filled;
      at[plane] += step;
    }
    fill = end & 63;
  }
  inline void finish() {
    if (fill > 0) {
      for (int plane = 0; plane < streams; ++plane) *at[plane] = partial[plane];
    }
  }
};

template <class Bits>
static void decode_snp(const bed_layout& layout, const uint8_t* bytes, uint64_t* const out[2][3],
                       uint64_t stride, uint64_t counts[2][3]) {
  // Everything the loop updates is local, so that it stays in registers.
  // The group's low and high code bits are streamed into its genotype-0 and
  // genotype-1 planes, and turned into the three planes at the end: two
  // streams to append to instead of three. Every word gets stored, so
  // nothing needs clearing.
  plane_streams streams[2];
  for (int group = 0; group < 2; ++group) {
    streams[group].at[0] = out[group][0];
    streams[group].at[1] = out[group][1];
    streams[group].stride = stride;
  }
  const uint64_t snp_bytes = layout.snp_bytes;
  const uint64_t fam_words = layout.fam_words;
  const uint64_t* const masks[2] = {layout.group_masks[0], layout.group_masks[1]};
  const uint8_t* const mask_counts[2] = {layout.group_mask_counts[0], layout.group_mask_counts[1]};
  for (uint64_t fam_word = 0; fam_word < fam_words; ++fam_word) {
    // Sixteen bytes hold 64 individuals; the SNP's last ones may be fewer.
    uint64_t packed[2] = {0, 0};
    const uint64_t offset = fam_word * 16;
    if (snp_bytes - offset >= 16) {
      std::memcpy(&packed[0], bytes + offset, 8);
      std::memcpy(&packed[1], bytes + offset + 8, 8);
    } else {
      std::memcpy(packed, bytes + offset, snp_bytes - offset);
    }
    const uint64_t low = Bits::extract(packed[0], even_bits) |
                         (Bits::extract(packed[1], even_bits) << 32);
    const uint64_t high = Bits::extract(packed[0], odd_bits) |
                          (Bits::extract(packed[1], odd_bits) << 32);
    for (int group = 0; group < 2; ++group) {
      const uint64_t mask = masks[group][fam_word];
      if (mask == 0) continue;
      // The group's individuals' two code bits, then the planes from them:
      // two extractions a group instead of three.
      uint64_t group_low = low, group_high = high;
      unsigned count = 64;
      if (mask != all_bits) {
        group_low = Bits::extract(low, mask);
        group_high = Bits::extract(high, mask);
        count = mask_counts[group][fam_word];
      }
      const uint64_t bits[2] = {group_low, group_high};
      streams[group].append(bits, count);
    }
  }
  streams[0].finish();
  streams[1].finish();
  // Code bits to planes (11 genotype 0, 10 genotype 1, 01 missing), counted
  // on the way.
  for (int group = 0; group < 2; ++group) {
    uint64_t set_bits[3] = {0, 0, 0};
    for (uint64_t w = 0; w < layout.group_words[group]; ++w) {
      const uint64_t low = out[group][0][w * stride];
      const uint64_t high = out[group][1][w * stride];
      const uint64_t planes[3] = {low & high, high & ~low, low & ~high};
      for (int plane = 0; plane < 3; ++plane) {
        out[group][plane][w * stride] = planes[plane];
        set_bits[plane] += static_cast<uint64_t>(Bits::count(planes[plane]));
      }
    }
    for (int plane = 0; plane < 3; ++plane) counts[group][plane] = set_bits[plane];
  }
}

}  // namespace
}  // namespace pairscan
