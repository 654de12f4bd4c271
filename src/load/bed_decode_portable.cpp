// .bed decoding for any x86-64 processor: bit extraction in plain C++.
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
  static int count(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
  }
};

}  // namespace

void decode_bed_snp_portable(const bed_layout& layout, const uint8_t* bytes,
                             uint64_t* const out[2][3], uint64_t stride,
                             uint64_t counts[2][3]) {
  decode_snp<portable_bits>(layout, bytes, out, stride, counts);
}

bed_decoder best_bed_decoder() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    return decode_bed_snp_bmi2;
  }
  return decode_bed_snp_portable;
}

}  // namespace pairscan
