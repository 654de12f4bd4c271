// Launches of the GPU kernels. A plain header: the callers need no CUDA
// headers, and every function returns the runtime's error code (0 on
// success) for the caller to check.
#pragma once

#include <cstdint>

#include "engine/cuda/cuda_pair.h"
#include "engine/cuda/cuda_plan.h"
#include "scan/selection.h"

namespace pairscan {

// The literal kernel: one thread per partner offset, blocks of 256; the
// thread with offset 101 ... span - 1 writes d_pair_chisq[offset] and
// d_pair_offset[offset] for the pair (anchor, anchor + offset).
int launch_literal_pair_kernel(const uint8_t* d_genotypes, uint64_t snps, uint64_t cases,
                               uint64_t controls, uint64_t span, uint64_t anchor,
                               float* d_pair_chisq, uint64_t* d_pair_offset);

// The kernel over the planes in the GPU's layout (device pointers in
// `planes`): one thread per pair of the batch, anchors first ... first +
// count - 1 against all their partners. Pairs whose statistic reaches
// `threshold` are appended to d_candidates (up to `capacity` of them);
// *d_candidate_count counts them all.
int launch_cuda_pair_kernel(const cuda_planes& planes, uint64_t snps, const anchor_batch& batch,
                            float threshold, candidate* d_candidates, uint64_t capacity,
                            unsigned long long* d_candidate_count);

// Waits for the launches so far; a fault while a kernel ran shows here.
int wait_for_kernels();

}  // namespace pairscan
