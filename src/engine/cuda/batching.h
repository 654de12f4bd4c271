// The host side of the GPU scan that needs no GPU: launch geometry, the
// batches of anchors per launch, the device layout of the planes, and the
// turning of the candidates a launch returns into report lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fast/genotype_planes.h"
#include "engine/cuda/packed_pair.h"

namespace pairscan {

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

// One pair that a launch found at or above the candidate threshold.
struct candidate_record {
  uint64_t anchor;
  uint64_t partner;
  float statistic;
};

// Report lines of the anchors of one batch from its candidates, in any
// order: anchor by anchor, each through the exact selection.
void append_batch_hits(std::vector<candidate_record>& records, double pair_cutoff,
                       const float* uni_pvalues, std::string& out);

// The planes in the GPU's layout, built on the host.
struct packed_planes_host {
  std::vector<uint64_t> words;
  std::vector<int32_t> counts;
  packed_planes view;  // pointers into the two vectors above
};
packed_planes_host pack_for_device(const genotype_planes& planes);

}  // namespace pairscan
