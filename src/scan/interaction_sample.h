// The interaction test's sample of pairs for the histogram of --out (lambda
// and the QQ table): the pairs whose hash of (anchor, partner) falls on a
// multiple of sample_every, the same on every engine, thread count, part
// and rank, and on the GPU, whose second pass of --out hands them back.
#pragma once

#include <cstdint>

#include "common/hd.h"

namespace pairscan {

// Whether the pair is in the sample of every sample_every-th pair by hash.
static inline HD bool in_interaction_sample(uint64_t anchor, uint64_t partner,
                                            uint64_t sample_every) {
  if (sample_every <= 1) return true;
  // splitmix64's finaliser: pairs near each other land far apart.
  uint64_t x = anchor * 0x9e3779b97f4a7c15ULL + partner;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x % sample_every == 0;
}

}  // namespace pairscan
