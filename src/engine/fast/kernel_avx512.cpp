// The AVX-512 kernel: a row of eight words in one 512-bit register, popcounts
// by VPOPCNTQ.
#include <immintrin.h>

#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct avx512_isa {
  typedef __m512i row;
  static row zero() { return _mm512_setzero_si512(); }
  static row load(const uint64_t* p) { return _mm512_load_si512(p); }
  static row broadcast(uint64_t word) { return _mm512_set1_epi64(static_cast<long long>(word)); }
  static row bit_and(row a, row b) { return _mm512_and_si512(a, b); }
  typedef row counter;
  static constexpr uint64_t counter_words = ~uint64_t{0};
  static counter empty() { return zero(); }
  static counter add_popcount(counter c, row x) { return _mm512_add_epi64(c, _mm512_popcnt_epi64(x)); }
  static row add_counter(row acc, counter c) { return _mm512_add_epi64(acc, c); }
  static row add_bit(row acc, row x, unsigned bit) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(bit));
    return _mm512_add_epi64(acc, _mm512_and_si512(_mm512_srl_epi64(x, count), _mm512_set1_epi64(1)));
  }
  // vrcp14pd: relative error below 2^-14.
  static double_lanes reciprocal(double_lanes x) {
    return (double_lanes)_mm512_rcp14_pd((__m512d)x);
  }
  static int_lanes lanes(row acc) {
    const __m256i narrow = _mm512_cvtepi64_epi32(acc);
    int_lanes v;
    std::memcpy(&v, &narrow, sizeof v);
    return v;
  }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_avx512(const uint64_t* anchor_plane, const uint64_t* partner_words,
                               uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::avx512_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_avx512(const planes_view& planes, uint64_t anchor, uint64_t block_begin,
                        uint64_t block_end, const kernel_test& test, float* statistics) {
  fast::scan_blocks<fast::avx512_isa>(planes, anchor, block_begin, block_end, test, statistics);
}

}  // namespace pairscan
