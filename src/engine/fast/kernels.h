// The counting kernels of the fast CPU engine, one per instruction set, and
// the choice among them at run time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/fast/planes_view.h"

namespace pairscan {

// Pair statistics of `anchor` against every SNP lane of blocks
// [block_begin, block_end): statistics[(block - block_begin) * 8 + lane] is
// the statistic of (anchor, block * 8 + lane), bit for bit what the literal
// form computes. Lanes past the last SNP or before the anchor's first partner
// hold values that mean nothing.
typedef void (*pair_kernel)(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                            uint64_t block_end, float* statistics);

struct kernel_choice {
  const char* name;
  pair_kernel kernel;
};

// Every kernel this processor can run, fastest first.
std::vector<kernel_choice> supported_kernels();

// The fastest of them, chosen once.
const kernel_choice& best_kernel();

// Defined by the kernel files.
void pair_kernel_portable(const planes_view&, uint64_t, uint64_t, uint64_t, float*);
void pair_kernel_avx2(const planes_view&, uint64_t, uint64_t, uint64_t, float*);
void pair_kernel_avx512(const planes_view&, uint64_t, uint64_t, uint64_t, float*);

}  // namespace pairscan
