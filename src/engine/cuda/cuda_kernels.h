// Launches of the GPU kernels. A plain header: the callers need no CUDA
// headers, and every function returns the runtime's error code (0 on
// success) for the caller to check.
#pragma once

#include <cstdint>

#include "engine/cuda/pair_device.h"

namespace pairscan {

// The literal kernel: one thread per partner offset, blocks of 256; the
// thread with offset first_offset ... span - 1 writes d_pair_chisq[offset]
// and d_pair_offset[offset] for the pair (anchor, anchor + offset).
int launch_literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                               uint64_t controls, uint64_t span, uint64_t anchor,
                               uint64_t first_offset, float* d_pair_chisq,
                               uint64_t* d_pair_offset);

// The pair kernel of launch.kernel over a panel pair (see pair_launch), on
// `stream` (a cudaStream_t): a block per tile of 32 anchors by 16 partners
// (tiled_pairs.h, tensor_pairs.h).
int launch_pair_kernel(const pair_launch& launch, void* stream);

// The quantitative trait's cell kernel (see quant_launch) on `stream`: a
// thread per pair (screened, or listed), blocks of 256.
int launch_quant_cell_kernel(const quant_launch& launch, void* stream);
// The covariate sums' kernel (see covariate_launch), the same way.
int launch_covariate_kernel(const covariate_launch& launch, void* stream);

// Whether the tensor-core kernel runs on the current device: compute
// capability 8.0 or later, and code for it in the program (the PTX or SASS
// of an architecture before 8.0 has only its trap).
bool tensor_kernel_runs_here();

// Waits for the launches so far; a fault while a kernel ran shows here.
int wait_for_kernels();

}  // namespace pairscan
