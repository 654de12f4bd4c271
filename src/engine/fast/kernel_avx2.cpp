// The AVX2 kernel: a row of eight words in two 256-bit registers, popcounts
// by nibble look-up (vpshufb), summed in bytes over up to 31 words and then
// per 64-bit lane (vpsadbw).
#include <immintrin.h>

#include "engine/fast/kernel_body.h"
#include "engine/fast/kernels.h"

namespace pairscan {
namespace fast {
namespace {

struct avx2_isa {
  struct row {
    __m256i low, high;
  };
  static row zero() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }
  static row load(const uint64_t* p) {
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 4))};
  }
  static row broadcast(uint64_t word) {
    const __m256i w = _mm256_set1_epi64x(static_cast<long long>(word));
    return {w, w};
  }
  static row bit_and(const row& a, const row& b) {
    return {_mm256_and_si256(a.low, b.low), _mm256_and_si256(a.high, b.high)};
  }
  // A partial count: byte sums of popcounts, at most 8 a word, so that 31
  // words fit in a byte; vpsadbw sums them per 64-bit lane when the partial
  // count is added to the lane sums.
  typedef row counter;
  static constexpr uint64_t counter_words = 31;
  static counter empty() { return zero(); }
  static __m256i popcount_bytes(__m256i x) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1,
                                           1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    return _mm256_add_epi8(low, high);
  }
  static counter add_popcount(const counter& c, const row& x) {
    return {_mm256_add_epi8(c.low, popcount_bytes(x.low)),
            _mm256_add_epi8(c.high, popcount_bytes(x.high))};
  }
  // The products' form: the nibble split of a product is the AND of its
  // factors' nibble splits, so each factor is split once (an anchor's words
  // before the scan, a partner's word when it is loaded) and a product takes
  // two ANDs, two look-ups and two adds instead of eight steps.
  struct nibble_operands {
    struct anchor_word {
      uint64_t low, high;  // the word's low nibbles, and its high nibbles shifted down
    };
    struct anchor_row {
      __m256i low, high;
    };
    struct partner_row {
      __m256i low[2], high[2];
    };
    static constexpr int block_anchors = 2;
    static anchor_word prepare(uint64_t word) {
      const uint64_t nibbles = 0x0f0f0f0f0f0f0f0full;
      return {word & nibbles, (word >> 4) & nibbles};
    }
    static anchor_row anchor(const anchor_word& w) {
      return {_mm256_set1_epi64x(static_cast<long long>(w.low)),
              _mm256_set1_epi64x(static_cast<long long>(w.high))};
    }
    static partner_row partner(const uint64_t* p) {
      const __m256i nibble = _mm256_set1_epi8(0x0f);
      const row q = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4))};
      return {{_mm256_and_si256(q.low, nibble), _mm256_and_si256(q.high, nibble)},
              {_mm256_and_si256(_mm256_srli_epi16(q.low, 4), nibble),
               _mm256_and_si256(_mm256_srli_epi16(q.high, 4), nibble)}};
    }
    static counter add_product(const counter& c, const anchor_row& a, const partner_row& q) {
      const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0,
                                             1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
      counter r;
      r.low = _mm256_add_epi8(
          c.low, _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(a.low, q.low[0])),
                                 _mm256_shuffle_epi8(table, _mm256_and_si256(a.high, q.high[0]))));
      r.high = _mm256_add_epi8(
          c.high, _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(a.low, q.low[1])),
                                  _mm256_shuffle_epi8(table, _mm256_and_si256(a.high, q.high[1]))));
      return r;
    }
  };
#ifdef PAIRSCAN_PLAIN_AVX2
  typedef plain_operands<avx2_isa, PAIRSCAN_PLAIN_AVX2> operands;
#else
  typedef nibble_operands operands;
#endif
  static row add_counter(const row& acc, const counter& c) {
    const __m256i z = _mm256_setzero_si256();
    return {_mm256_add_epi64(acc.low, _mm256_sad_epu8(c.low, z)),
            _mm256_add_epi64(acc.high, _mm256_sad_epu8(c.high, z))};
  }
  static row add_bit(const row& acc, const row& x, unsigned bit) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(bit));
    const __m256i one = _mm256_set1_epi64x(1);
    return {_mm256_add_epi64(acc.low, _mm256_and_si256(_mm256_srl_epi64(x.low, count), one)),
            _mm256_add_epi64(acc.high, _mm256_and_si256(_mm256_srl_epi64(x.high, count), one))};
  }
  // vrcpps: relative error at most 1.5 * 2^-12, plus 2^-24 for the float
  // conversion of the (integer) column total.
  static double_lanes reciprocal(double_lanes x) {
    __m256d halves[2];
    std::memcpy(halves, &x, sizeof halves);
    double_lanes r;
    __m256d out[2];
    for (int i = 0; i < 2; ++i) out[i] = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(halves[i])));
    std::memcpy(&r, out, sizeof r);
    return r;
  }
  // vrcpps: relative error at most 1.5 * 2^-12 (the column totals it is
  // taken of are exact in float).
  static float_lanes float_reciprocal(float_lanes x) {
    __m256 v;
    std::memcpy(&v, &x, sizeof v);
    v = _mm256_rcp_ps(v);
    std::memcpy(&x, &v, sizeof v);
    return x;
  }
  // The eight 64-bit sums (each below 2^31) narrowed in the order 0, 4, 1,
  // 5, 2, 6, 3, 7: the high row's sums shifted into the low row's odd 32-bit
  // halves, one shift and one blend.
  static int_lanes interleaved_lanes(const row& acc) {
    const __m256i both = _mm256_blend_epi32(acc.low, _mm256_slli_epi64(acc.high, 32), 0xaa);
    int_lanes v;
    std::memcpy(&v, &both, sizeof v);
    return v;
  }
  static int_lanes interleave(int_lanes x) {
    __m256i v;
    std::memcpy(&v, &x, sizeof v);
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    std::memcpy(&x, &v, sizeof v);
    return x;
  }
  static float_lanes deinterleave(float_lanes x) {
    __m256 v;
    std::memcpy(&v, &x, sizeof v);
    v = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    std::memcpy(&x, &v, sizeof v);
    return x;
  }
  // The low halves of the eight 64-bit sums (each below 2^31), in order.
  static int_lanes lanes(const row& acc) {
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i low = _mm256_permutevar8x32_epi32(acc.low, low_halves);
    const __m256i high = _mm256_permutevar8x32_epi32(acc.high, low_halves);
    const __m256i both = _mm256_permute2x128_si256(low, high, 0x20);
    int_lanes v;
    std::memcpy(&v, &both, sizeof v);
    return v;
  }
};

}  // namespace
}  // namespace fast

uint64_t counting_sweep_avx2(const uint64_t* anchor_plane, const uint64_t* partner_words,
                             uint64_t words, uint64_t repeats) {
  return fast::sweep_counting<fast::avx2_isa>(anchor_plane, partner_words, words, repeats);
}

void pair_kernel_avx2(const planes_view& planes, const uint64_t* anchors, uint64_t count,
                      uint64_t block_begin, uint64_t block_end, const kernel_test& test,
                      float* statistics) {
  fast::scan_blocks<fast::avx2_isa>(planes, anchors, count, block_begin, block_end, test,
                                    statistics);
}

}  // namespace pairscan
