// The choice of .bed decoder, once, for the processor at hand.
#include "load/bed_decode.h"

namespace pairscan {

bed_decoder best_bed_decoder() {
#if defined(PAIRSCAN_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) {
    return decode_bed_snp_bmi2;
  }
#endif
  return decode_bed_snp_portable;
}

}  // namespace pairscan
