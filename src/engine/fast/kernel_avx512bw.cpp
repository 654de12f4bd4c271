// The AVX-512BW kernel, for processors with AVX-512 but no VPOPCNTQ
// (Skylake and Cascade Lake Xeons): a row of eight words in one 512-bit
// register, the products of sixteen words added through carry-save adders of
// two vpternlogq each, popcounts by nibble look-up (vpshufb), summed in bytes
// and then per 64-bit lane (vpsadbw).
#include <immintrin.h>

#include "engine/fast/avx512_rows.h"
#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct avx512bw_isa : avx512_rows {
  // A carry-save adder is two vpternlogq, against the eight steps of a
  // word's nibble look-ups; groups of fewer than carry_save_words words are
  // counted word by word, four anchors a pass.
  typedef carry_save_operands<avx512bw_isa, 4> operands;
  static void carry_save(row& high, row& low, row a, row b, row c) {
    constexpr int sum_of_three = 0x96;       // a ^ b ^ c
    constexpr int majority_of_three = 0xe8;  // (a & b) | (a & c) | (b & c)
    high = _mm512_ternarylogic_epi64(a, b, c, majority_of_three);
    low = _mm512_ternarylogic_epi64(a, b, c, sum_of_three);
  }
  static row add_lanes(row a, row b) { return _mm512_add_epi64(a, b); }
  static row shift_lanes(row a, int bits) {
    return _mm512_slli_epi64(a, static_cast<unsigned>(bits));
  }
  // A partial count: byte sums of popcounts, at most 8 a word, so that 31
  // words fit in a byte.
  typedef row counter;
  static constexpr uint64_t counter_words = 31;
  static counter empty() { return zero(); }
  static counter add_popcount(counter c, row x) {
    const __m512i table = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i low = _mm512_shuffle_epi8(table, _mm512_and_si512(x, nibble));
    const __m512i high =
        _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble));
    return _mm512_add_epi8(_mm512_add_epi8(c, low), high);
  }
  static row add_counter(row acc, counter c) {
    return _mm512_add_epi64(acc, _mm512_sad_epu8(c, _mm512_setzero_si512()));
  }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_avx512bw(const uint64_t* anchor_plane, const uint64_t* partner_words,
                                 uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::avx512bw_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_avx512bw(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                          uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                          float* statistics) {
  fast::scan_blocks<fast::avx512bw_isa>(planes, anchors, count, block_begin, block_end, test,
                                        statistics);
}

}  // namespace pairscan
