// The counting kernels of the fast CPU engine, one per instruction set, and
// the choice among them at run time.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/planes_view.h"
#include "stats/scan_test.h"

namespace pairscan {

// What a kernel computes for each pair: the key of the scan's test
// (stats/scan_test.h).
struct kernel_test {
  scan_test test = scan_test::joint;
  // With a positive prefilter (from prefilter_for() or
  // interaction_prefilter_for()), a block of eight partners none of which
  // can reach the threshold the prefilter was made for may hold -1 instead
  // of its keys; with 0 or less every key is exact.
  double prefilter = 0.0;
  // The interaction test's table of n ln n, n = 0 ... individuals.
  const double* nlogn = nullptr;
};

// The most anchors one kernel call takes.
constexpr uint64_t kernel_anchors = 8;

// Keys of anchors[0 .. count) (count at most kernel_anchors) against every
// SNP lane of blocks [block_begin, block_end): with L = (block_end -
// block_begin) * 8 lanes an anchor, statistics[k * L + (block - block_begin)
// * 8 + lane] is the key of (anchors[k], block * 8 + lane), bit for bit what
// the literal form computes. Lanes past the last SNP or before an anchor's
// first partner hold values that mean nothing. The anchors share each block
// of partners while it is in cache.
typedef void (*pair_kernel)(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                            uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                            float* statistics);

// The anchor planes that a counting sweep counts: four anchors' two
// genotype planes.
constexpr uint64_t sweep_anchor_planes = 8;

// The kernel's own counting loop alone, for measuring its limit:
// sweep_anchor_planes anchor planes (anchor_planes, a stride of snp_lanes
// between words and words * snp_lanes between planes), each against a
// block's three planes of `words` words (partner_words, the same strides),
// counted `repeats` times; returns the sum of the counts.
typedef uint64_t (*counting_sweep)(const uint64_t* anchor_planes, const uint64_t* partner_words,
                                   uint64_t words, uint64_t repeats);

struct kernel_choice {
  const char* name;
  pair_kernel kernel;
  counting_sweep sweep;
};

// Every kernel this processor can run, fastest first.
std::vector<kernel_choice> supported_kernels();

// The fastest of them, chosen once.
const kernel_choice& best_kernel();

// Defined by the kernel files.
void pair_kernel_portable(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                          uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                          float* statistics);
uint64_t counting_sweep_portable(const uint64_t* anchor_plane, const uint64_t* partner_words,
                                 uint64_t words, uint64_t repeats);
#if defined(PAIRSCAN_X86_KERNELS)
uint64_t counting_sweep_avx2(const uint64_t* anchor_plane, const uint64_t* partner_words,
                            uint64_t words, uint64_t repeats);
void pair_kernel_avx2(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                      uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                      float* statistics);
uint64_t counting_sweep_avx512(const uint64_t* anchor_plane, const uint64_t* partner_words,
                            uint64_t words, uint64_t repeats);
void pair_kernel_avx512(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                        uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                        float* statistics);
uint64_t counting_sweep_avx512bw(const uint64_t* anchor_plane, const uint64_t* partner_words,
                            uint64_t words, uint64_t repeats);
void pair_kernel_avx512bw(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                          uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                          float* statistics);
#endif
#if defined(PAIRSCAN_NEON_KERNEL)
uint64_t counting_sweep_neon(const uint64_t* anchor_plane, const uint64_t* partner_words,
                             uint64_t words, uint64_t repeats);
void pair_kernel_neon(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                      uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                      float* statistics);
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

// The interaction test's prefilter for key threshold `threshold` over
// `individuals`: a block is ruled out where each lane's 2 X^2 (see
// any_lane_may_bound()) is below the threshold. 0 (no filter) when the
// threshold is 0 or the counts too large for the filter to be exact.
//
// Why it is safe: a key K >= T is float(B') for the computed bound B', so
// B' >= T (1 - 2^-24), and B' is within 2e-13 L(N) of the true bound B <=
// 2 X^2. The estimate of X^2 has a relative error below 2^-11 + 20 * 2^-53
// in double, below 2^-11 + 25 * 2^-24 in single precision (any_lane_may_
// reach_float(), with its right side), so 2 X^2_est (1 + 2^-9) >= 2 X^2 >=
// T (1 - 2^-24) - 2e-13 L(N), which the prefilter (T (1 - 2^-22) - 1e-12
// L(N)) / (2 (1 + 2^-9)) is below.
double interaction_prefilter_for(float threshold, uint64_t individuals);

}  // namespace pairscan
