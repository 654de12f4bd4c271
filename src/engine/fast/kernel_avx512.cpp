// The AVX-512 kernel: a row of eight words in one 512-bit register, popcounts
// by VPOPCNTQ.
#include <immintrin.h>

#include "engine/fast/avx512_rows.h"
#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct avx512_isa : avx512_rows {
  typedef plain_operands<avx512_isa, 4> operands;
  typedef row counter;
  static constexpr uint64_t counter_words = ~uint64_t{0};
  static counter empty() { return zero(); }
  static counter add_popcount(counter c, row x) { return _mm512_add_epi64(c, _mm512_popcnt_epi64(x)); }
  static row add_counter(row acc, counter c) { return _mm512_add_epi64(acc, c); }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_avx512(const uint64_t* anchor_plane, const uint64_t* partner_words,
                               uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::avx512_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_avx512(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                        uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                        float* statistics) {
  fast::scan_blocks<fast::avx512_isa>(planes, anchors, count, block_begin, block_end, test,
                                      statistics);
}

}  // namespace pairscan
