// The GPU kernels: index, guard, the shared thread body, store.
#include <cuda_runtime.h>

#include "engine/cuda/cuda_kernels.h"
#include "scan/pair_geometry.h"
#include "stats/literal_pair.h"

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
__global__ void cuda_pair_kernel(cuda_planes planes, uint64_t snps, uint64_t first_anchor,
                                 float threshold, candidate* d_candidates, uint64_t capacity,
                                 unsigned long long* d_candidate_count) {
  const uint64_t anchor = first_anchor + blockIdx.y;
  const uint64_t partner =
      first_partner(anchor) + static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (partner >= snps) return;
  const float statistic = cuda_pair_statistic(planes, anchor, partner);
  if (statistic >= threshold) {
    const unsigned long long slot = atomicAdd(d_candidate_count, 1ULL);
    if (slot < capacity) d_candidates[slot] = candidate{anchor, partner, statistic};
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

int launch_cuda_pair_kernel(const cuda_planes& planes, uint64_t snps, const anchor_batch& batch,
                            float threshold, candidate* d_candidates, uint64_t capacity,
                            unsigned long long* d_candidate_count) {
  const uint64_t most_partners = partner_count(snps, batch.first);
  const dim3 grid(static_cast<unsigned>(literal_launch_blocks(most_partners)),
                  static_cast<unsigned>(batch.count));
  cuda_pair_kernel<<<grid, threads_per_block>>>(planes, snps, batch.first, threshold,
                                                d_candidates, capacity, d_candidate_count);
  return static_cast<int>(cudaGetLastError());
}

int wait_for_kernels() { return static_cast<int>(cudaDeviceSynchronize()); }

}  // namespace pairscan
