// What the two AVX-512 kernels (with and without VPOPCNTQ) do alike with a
// row of eight words in one 512-bit register: everything but counting.
// Included by both kernel files, each compiled with its own target flags;
// in the including file's anonymous namespace, as kernel_body.h is.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "engine/fast/pair_cells.h"

namespace pairscan {
namespace fast {
namespace {

struct avx512_rows {
  typedef __m512i row;
  static row zero() { return _mm512_setzero_si512(); }
  static row load(const uint64_t* p) { return _mm512_load_si512(p); }
  static row broadcast(uint64_t word) { return _mm512_set1_epi64(static_cast<long long>(word)); }
  static row bit_and(row a, row b) { return _mm512_and_si512(a, b); }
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
}  // namespace pairscan
