// .bed decoding with BMI2: PEXT extracts the bits of a group in one step.
#include <immintrin.h>

#include "load/bed_decode_body.h"

namespace pairscan {
namespace {

struct bmi2_bits {
  static uint64_t extract(uint64_t x, uint64_t mask) { return _pext_u64(x, mask); }
};

}  // namespace

void decode_bed_snp_bmi2(const bed_layout& layout, const uint8_t* bytes,
                         uint64_t* const out[group_count][plane_count], uint64_t stride,
                         uint64_t counts[group_count][plane_count]) {
  decode_snp<bmi2_bits>(layout, bytes, out, stride, counts);
}

}  // namespace pairscan
