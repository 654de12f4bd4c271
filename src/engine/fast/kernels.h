// The counting kernels of the fast CPU engine, one per instruction set, and
// the choice among them at run time.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/planes_view.h"

namespace pairscan {

// Pair statistics of `anchor` against every SNP lane of blocks
// [block_begin, block_end): statistics[(block - block_begin) * 8 + lane] is
// the statistic of (anchor, block * 8 + lane), bit for bit what the literal
// form computes. Lanes past the last SNP or before the anchor's first partner
// hold values that mean nothing.
//
// With a positive `prefilter` (from prefilter_for()), a block of eight
// partners none of which can reach the threshold the prefilter was made for
// may hold -1 instead of its statistics; with 0 or less every statistic is
// exact.
typedef void (*pair_kernel)(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                            uint64_t block_end, double prefilter, float* statistics);

struct kernel_choice {
  const char* name;
  pair_kernel kernel;
};

// Every kernel this processor can run, fastest first.
std::vector<kernel_choice> supported_kernels();

// The fastest of them, chosen once.
const kernel_choice& best_kernel();

// Defined by the kernel files.
void pair_kernel_portable(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                          uint64_t block_end, double prefilter, float* statistics);
#if defined(PAIRSCAN_X86_KERNELS)
void pair_kernel_avx2(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                      uint64_t block_end, double prefilter, float* statistics);
void pair_kernel_avx512(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                        uint64_t block_end, double prefilter, float* statistics);
#endif

// The prefilter for candidate threshold `threshold` (a float statistic
// S >= threshold must be computed exactly) and grand totals up to
// `max_grand_total` (individuals + 18 pseudo-counts). 0 (no filter) when the
// threshold is 0 or the totals are too large for the filter to be exact.
//
// Why it is safe: the exact single-precision S and the true S differ by at
// most 30u (S + N) (u = 2^-24; every term is positive, and the expected
// counts enter with a relative error of a few u), so S_exact >= T gives
// S_true >= (T - 64uN) / (1 + 64u). The filter's estimate has a relative
// error below 2^-11 + 20 * 2^-53, so it is at least S_true (1 - 2^-10),
// which is more than the prefilter (T - 64uN) / (1 + 64u) * (1 - 2^-9).
double prefilter_for(float threshold, uint64_t max_grand_total);

}  // namespace pairscan
