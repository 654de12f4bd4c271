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

// Appends the low `count` bits of `bits` to the three planes of one group at
// bit position `fill` of word `word`.
static inline void append_bits(uint64_t* const planes[3], const uint64_t bits[3], unsigned count,
                               uint64_t& word, unsigned& fill) {
  for (int plane = 0; plane < 3; ++plane) {
    planes[plane][word] |= bits[plane] << fill;
    if (fill + count > 64) planes[plane][word + 1] |= bits[plane] >> (64 - fill);
  }
  fill += count;
  if (fill >= 64) {
    fill -= 64;
    ++word;
  }
}

template <class Bits>
static void decode_snp(const bed_layout& layout, const uint8_t* bytes, uint64_t* const out[2][3]) {
  for (int group = 0; group < 2; ++group) {
    for (int plane = 0; plane < 3; ++plane) {
      std::memset(out[group][plane], 0, layout.group_words[group] * sizeof(uint64_t));
    }
  }
  uint64_t word[2] = {0, 0};
  unsigned fill[2] = {0, 0};
  for (uint64_t fam_word = 0; fam_word < layout.fam_words; ++fam_word) {
    // Sixteen bytes hold 64 individuals; the SNP's last ones may be fewer.
    uint64_t packed[2] = {0, 0};
    const uint64_t offset = fam_word * 16;
    const uint64_t available = layout.snp_bytes - offset < 16 ? layout.snp_bytes - offset : 16;
    std::memcpy(packed, bytes + offset, available);
    const uint64_t low = Bits::extract(packed[0], even_bits) |
                         (Bits::extract(packed[1], even_bits) << 32);
    const uint64_t high = Bits::extract(packed[0], odd_bits) |
                          (Bits::extract(packed[1], odd_bits) << 32);
    const uint64_t planes[3] = {low & high, high & ~low, low & ~high};
    for (int group = 0; group < 2; ++group) {
      const uint64_t mask = layout.group_masks[group][fam_word];
      if (mask == 0) continue;
      uint64_t bits[3];
      unsigned count = 64;
      if (mask == all_bits) {
        for (int plane = 0; plane < 3; ++plane) bits[plane] = planes[plane];
      } else {
        for (int plane = 0; plane < 3; ++plane) bits[plane] = Bits::extract(planes[plane], mask);
        count = static_cast<unsigned>(Bits::count(mask));
      }
      append_bits(out[group], bits, count, word[group], fill[group]);
    }
  }
}

}  // namespace
}  // namespace pairscan
