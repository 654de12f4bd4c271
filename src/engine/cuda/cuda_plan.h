// The host side of the GPU scan that needs no GPU: launch geometry, the
// batches of anchors per launch and the device layout of the planes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cuda/cuda_pair.h"
#include "genotype/genotype_planes.h"

namespace pairscan {

// Threads per block of both kernels: a multiple of the 32-thread warp, small
// enough that several blocks share a multiprocessor, and what the literal
// launch geometry has always been.
constexpr uint64_t threads_per_block = 256;

// Blocks of one literal launch of `span` partner slots: ceil(span / 256).
inline uint64_t literal_launch_blocks(uint64_t span) {
  return (span + threads_per_block - 1) / threads_per_block;
}

struct anchor_batch {
  uint64_t first = 0;
  uint64_t count = 0;
};

// Anchors 0 ... anchor_count(snps) - 1 in consecutive batches, each of at
// most `max_anchors` anchors and, once it has one anchor, at most about
// `pairs_per_batch` pairs.
std::vector<anchor_batch> plan_anchor_batches(uint64_t snps, uint64_t pairs_per_batch,
                                              uint64_t max_anchors);

// The planes in the GPU's layout, built on the host.
struct cuda_planes_host {
  std::vector<uint64_t> words;
  std::vector<int32_t> counts;
  cuda_planes view;  // pointers into the two vectors above
};
cuda_planes_host pack_for_device(const genotype_planes& planes);

}  // namespace pairscan
