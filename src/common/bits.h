// Bit counting, the one definition for host and device code. On the host
// the compiler emits POPCNT where the file's target has it (the x86 kernels
// and decoders are built with it) and a library routine elsewhere; on the
// GPU it is __popcll.
#pragma once

#include <cstdint>

#include "common/hd.h"

namespace pairscan {

static inline HD int32_t word_popcount(uint64_t x) {
#if defined(__CUDA_ARCH__)
  return __popcll(x);
#else
  return __builtin_popcountll(x);
#endif
}

// The index of the lowest set bit of x, which must not be 0.
static inline HD int32_t lowest_bit(uint64_t x) {
#if defined(__CUDA_ARCH__)
  return __ffsll(static_cast<long long>(x)) - 1;
#else
  return __builtin_ctzll(x);
#endif
}

}  // namespace pairscan
