// The GPU kernels: index, guard, the shared thread body, store.
#include <cuda_runtime.h>

#include "engine/cuda/cuda_kernels.h"
#include "engine/reference/literal_pair.h"
#include "scan/selection.h"

namespace pairscan {

namespace {

__global__ void literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                                    uint64_t controls, uint64_t span, uint64_t anchor,
                                    float* d_pair_chisq, uint64_t* d_pair_offset) {
  const uint64_t offset = static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (offset >= span || offset < min_partner_offset) return;
  d_pair_chisq[offset] =
      literal_pair_statistic(d_genotypes, snps, cases, controls, anchor, offset);
  d_pair_offset[offset] = offset;
}

// blockIdx.y: the anchor within the batch; x: its partners, from 101 on.
__global__ void packed_pair_kernel(packed_planes planes, uint64_t snps, uint64_t first_anchor,
                                   float threshold, candidate_record* d_records,
                                   uint64_t capacity, unsigned long long* d_record_count) {
  const uint64_t anchor = first_anchor + blockIdx.y;
  const uint64_t partner = anchor + min_partner_offset +
                           static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (partner >= snps) return;
  const float statistic = packed_pair_statistic(planes, anchor, partner);
  if (statistic >= threshold) {
    const unsigned long long slot = atomicAdd(d_record_count, 1ULL);
    if (slot < capacity) d_records[slot] = candidate_record{anchor, partner, statistic};
  }
}

}  // namespace

int launch_literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                               uint64_t controls, uint64_t span, uint64_t anchor,
                               float* d_pair_chisq, uint64_t* d_pair_offset) {
  const dim3 grid(static_cast<unsigned>(literal_launch_blocks(span)));
  literal_pair_kernel<<<grid, threads_per_block>>>(d_genotypes, snps, cases, controls, span,
                                                   anchor, d_pair_chisq, d_pair_offset);
  return static_cast<int>(cudaGetLastError());
}

int launch_packed_pair_kernel(const packed_planes& planes, uint64_t snps,
                              const anchor_batch& batch, float threshold,
                              candidate_record* d_records, uint64_t capacity,
                              unsigned long long* d_record_count) {
  const uint64_t most_partners = snps - batch.first - min_partner_offset;
  const dim3 grid(static_cast<unsigned>(literal_launch_blocks(most_partners)),
                  static_cast<unsigned>(batch.count));
  packed_pair_kernel<<<grid, threads_per_block>>>(planes, snps, batch.first, threshold,
                                                  d_records, capacity, d_record_count);
  return static_cast<int>(cudaGetLastError());
}

}  // namespace pairscan
