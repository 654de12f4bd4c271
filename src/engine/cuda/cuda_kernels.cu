// The GPU kernels: index, guard, the shared thread body, store.
#include <cuda_runtime.h>

#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/tiled_pairs.h"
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

static_assert(tile_threads == threads_per_block, "a tile block's threads are a block's");

// The tiled kernel's executor on the GPU: each thread runs its part of a
// phase, with its register tile; the copies into shared memory are
// asynchronous (cp.async) on sm_80 and later, plain loads and stores before.
struct device_executor {
  tile_thread state;

  template <class Phase>
  __device__ void each(Phase phase) {
    phase(static_cast<int>(threadIdx.x), state);
  }
  __device__ void copy(uint64_t& to, const uint64_t* from) {
#if __CUDA_ARCH__ >= 800
    const unsigned shared_address = static_cast<unsigned>(__cvta_generic_to_shared(&to));
    asm volatile("cp.async.ca.shared.global [%0], [%1], 8;\n" ::"r"(shared_address), "l"(from)
                 : "memory");
#else
    to = *from;
#endif
  }
  __device__ void commit() {
#if __CUDA_ARCH__ >= 800
    asm volatile("cp.async.commit_group;\n" ::: "memory");
#endif
  }
  __device__ void wait_for_prior() {
#if __CUDA_ARCH__ >= 800
    asm volatile("cp.async.wait_group 1;\n" ::: "memory");
#endif
  }
  __device__ void wait_for_all() {
#if __CUDA_ARCH__ >= 800
    asm volatile("cp.async.wait_group 0;\n" ::: "memory");
#endif
  }
  __device__ void barrier() { __syncthreads(); }
};

// blockIdx.y: the block's anchors within the launch's tile; x: its
// partners, from the first of its first anchor on (tiled_pairs.h). Two
// blocks per multiprocessor: at most 128 registers a thread.
__global__ void __launch_bounds__(threads_per_block, 2)
    tiled_pair_kernel(const pair_launch launch) {
  __shared__ tile_shared shared;
  tile_block block;
  if (!tile_block_of(launch, blockIdx.x, blockIdx.y, block)) return;
  device_executor executor;
  run_tile_block(launch, block, shared, executor);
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
  tiled_pair_kernel<<<grid, threads_per_block, 0, static_cast<cudaStream_t>(stream)>>>(launch);
  return static_cast<int>(cudaGetLastError());
}

int wait_for_kernels() { return static_cast<int>(cudaDeviceSynchronize()); }

}  // namespace pairscan
