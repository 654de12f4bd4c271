// The GPU kernels: index, guard, the shared thread body, store.
#include <cuda_runtime.h>

#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/cuda_plan.h"
#include "scan/pair_geometry.h"
#include "stats/literal_pair.h"

namespace pairscan {

namespace {

__global__ void literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                                    uint64_t controls, uint64_t span, uint64_t anchor,
                                    uint64_t first_offset, float* d_pair_chisq,
                                    uint64_t* d_pair_offset) {
  const uint64_t offset = static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (offset >= span || offset < first_offset) return;
  d_pair_chisq[offset] =
      literal_pair_statistic(d_genotypes, snps, cases, controls, anchor, offset);
  d_pair_offset[offset] = offset;
}

// blockIdx.y: the anchor within the launch's tile; x: its partners in the
// tile, from the first on.
__global__ void cuda_pair_kernel(const pair_launch launch) {
  const uint64_t anchor = launch.tile.anchor_begin + blockIdx.y;
  const uint64_t partner = first_partner_in(launch.rule, launch.tile, anchor) +
                           static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (partner >= launch.tile.partner_end) return;
  const float statistic =
      cuda_pair_key(launch.anchors, anchor - launch.anchor_origin, launch.partners,
                    partner - launch.partner_origin, launch.d_nlogn);
  if (statistic >= launch.threshold) {
    const unsigned long long slot = atomicAdd(launch.d_found, 1ULL);
    if (slot < launch.capacity) launch.d_candidates[slot] = candidate{anchor, partner, statistic};
  }
}

}  // namespace

int launch_literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                               uint64_t controls, uint64_t span, uint64_t anchor,
                               uint64_t first_offset, float* d_pair_chisq,
                               uint64_t* d_pair_offset) {
  const dim3 grid(static_cast<unsigned>(literal_launch_blocks(span)));
  literal_pair_kernel<<<grid, threads_per_block>>>(d_genotypes, snps, cases, controls, span,
                                                   anchor, first_offset, d_pair_chisq,
                                                   d_pair_offset);
  return static_cast<int>(cudaGetLastError());
}

int launch_pair_kernel(const pair_launch& launch, void* stream) {
  const dim3 grid(static_cast<unsigned>(launch.grid.x), static_cast<unsigned>(launch.grid.y));
  cuda_pair_kernel<<<grid, threads_per_block, 0, static_cast<cudaStream_t>(stream)>>>(launch);
  return static_cast<int>(cudaGetLastError());
}

int wait_for_kernels() { return static_cast<int>(cudaDeviceSynchronize()); }

}  // namespace pairscan
