// .bed decoding for any processor: bit extraction in plain C++.
#include "load/bed_decode_body.h"

namespace pairscan {
namespace {

struct portable_bits {
  // The bits of x at the set bits of mask, packed into the low bits.
  static uint64_t extract(uint64_t x, uint64_t mask) {
    if (mask == even_bits || mask == odd_bits) {
      // Every other bit: halve the spacing five times.
      x = (mask == odd_bits ? x >> 1 : x) & even_bits;
      x = (x | (x >> 1)) & 0x3333333333333333ULL;
      x = (x | (x >> 2)) & 0x0f0f0f0f0f0f0f0fULL;
      x = (x | (x >> 4)) & 0x00ff00ff00ff00ffULL;
      x = (x | (x >> 8)) & 0x0000ffff0000ffffULL;
      return (x | (x >> 16)) & 0x00000000ffffffffULL;
    }
    uint64_t result = 0;
    for (uint64_t bit = 1; mask != 0; mask &= mask - 1, bit <<= 1) {
      if (x & mask & (~mask + 1)) result |= bit;
    }
    return result;
  }
};

}  // namespace

void decode_bed_snp_portable(const bed_layout& layout, const uint8_t* bytes,
                             uint64_t* const out[group_count][plane_count], uint64_t stride,
                             uint64_t counts[group_count][plane_count]) {
  decode_snp<portable_bits>(layout, bytes, out, stride, counts);
}

}  // namespace pairscan
