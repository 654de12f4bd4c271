// The GPU kernels: index, guard, the shared thread body, store.
#include <cuda_runtime.h>

#include "engine/cuda/covariate_pair.h"
#include "engine/cuda/cuda_kernels.h"
#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/quant_pair.h"
#include "engine/cuda/tensor_pairs.h"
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

// The block bodies' executor on the GPU: each thread runs its part of a
// phase, with its state in registers; the copies into shared memory are
// asynchronous (cp.async) on sm_80 and later, plain loads and stores before.
template <class State>
struct device_executor {
  State state;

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
  // The binary mma of the tensor-core body (tensor_pairs.h): c += the AND +
  // popcount product of the warp's fragments a and b, by every lane of the
  // warp at once (sm_80 and later).
  struct mma_issue {
    __device__ void operator()(const uint32_t (&a)[4], const uint32_t (&b)[2],
                               int32_t (&c)[4]) const {
#if __CUDA_ARCH__ >= 800
      asm volatile(
          "mma.sync.aligned.m16n8k256.row.col.s32.b1.b1.s32.and.popc "
          "{%0, %1, %2, %3}, {%4, %5, %6, %7}, {%8, %9}, {%0, %1, %2, %3};\n"
          : "+r"(c[0]), "+r"(c[1]), "+r"(c[2]), "+r"(c[3])
          : "r"(a[0]), "r"(a[1]), "r"(a[2]), "r"(a[3]), "r"(b[0]), "r"(b[1]));
#else
      __trap();
#endif
    }
  };
  template <class Products>
  __device__ void warp_mma(Products products) {
    mma_issue issue;
    products(static_cast<int>(threadIdx.x), state, issue);
  }
};

// blockIdx.y: the block's anchors within the launch's tile; x: its
// partners, from the first of its first anchor on (tiled_pairs.h). Two
// blocks per multiprocessor: at most 128 registers a thread.
__global__ void __launch_bounds__(threads_per_block, 2)
    tiled_pair_kernel(const pair_launch launch) {
  __shared__ tile_shared shared;
  tile_block block;
  if (!tile_block_of(launch, blockIdx.x, blockIdx.y, block)) return;
  device_executor<tile_thread> executor;
  run_tile_block(launch, block, shared, executor);
}

// The same blocks on binary tensor cores (tensor_pairs.h), sm_80 and
// later; on earlier architectures a trap, which the host never launches
// (tensor_kernel_runs_here). 45 KiB of shared memory a block.
__global__ void __launch_bounds__(threads_per_block, 2)
    tensor_pair_kernel(const pair_launch launch) {
#if __CUDA_ARCH__ >= 800
  __shared__ tensor_shared shared;
  tile_block block;
  if (!tile_block_of(launch, blockIdx.x, blockIdx.y, block)) return;
  device_executor<tensor_thread> executor;
  run_tensor_block(launch, block, shared, executor);
#else
  __trap();
#endif
}

// A quantitative trait's pair cells, a thread per pair: screening every
// pair of the block, the threads of a warp take consecutive partners of
// one anchor, which read consecutive words of each row; else the listed
// pairs.
__global__ void quant_cell_kernel(const quant_launch launch) {
  const uint64_t thread = static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (thread < launch.threads()) run_quant_cell_thread(launch, thread);
}

// A pair's covariate sums, a thread per pair, as the cell kernel's.
__global__ void covariate_kernel(const covariate_launch launch) {
  const uint64_t thread = static_cast<uint64_t>(blockDim.x) * blockIdx.x + threadIdx.x;
  if (thread < launch.block.pairs()) run_covariate_thread(launch, thread);
}

// Blocks of 256 threads for `threads`.
dim3 thread_grid(uint64_t threads) {
  return dim3(static_cast<unsigned>((threads + threads_per_block - 1) / threads_per_block));
}

}  // namespace

int launch_covariate_kernel(const covariate_launch& launch, void* stream) {
  covariate_kernel<<<thread_grid(launch.block.pairs()), threads_per_block, 0,
                     static_cast<cudaStream_t>(stream)>>>(launch);
  return static_cast<int>(cudaGetLastError());
}

int launch_quant_cell_kernel(const quant_launch& launch, void* stream) {
  quant_cell_kernel<<<thread_grid(launch.threads()), threads_per_block, 0,
                      static_cast<cudaStream_t>(stream)>>>(launch);
  return static_cast<int>(cudaGetLastError());
}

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
  const cudaStream_t s = static_cast<cudaStream_t>(stream);
  if (launch.kernel == gpu_kernel::tensor_cores) {
    tensor_pair_kernel<<<grid, threads_per_block, 0, s>>>(launch);
  } else {
    tiled_pair_kernel<<<grid, threads_per_block, 0, s>>>(launch);
  }
  return static_cast<int>(cudaGetLastError());
}

bool tensor_kernel_runs_here() {
  int device = 0, major = 0;
  cudaFuncAttributes attributes;
  if (cudaGetDevice(&device) != cudaSuccess ||
      cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, device) != cudaSuccess ||
      cudaFuncGetAttributes(&attributes, tensor_pair_kernel) != cudaSuccess) {
    cudaGetLastError();
    return false;
  }
  // The code the device runs: the SASS of an architecture before 8.0 (or
  // PTX of one, compiled for the device) is the trap. Two blocks of 45 KiB
  // a multiprocessor: the most shared memory for the kernel.
  if (major < 8 || attributes.binaryVersion < 80) return false;
  cudaFuncSetAttribute(tensor_pair_kernel, cudaFuncAttributePreferredSharedMemoryCarveout,
                       cudaSharedmemCarveoutMaxShared);
  cudaGetLastError();
  return true;
}

int wait_for_kernels() { return static_cast<int>(cudaDeviceSynchronize()); }

}  // namespace pairscan
