// The quantitative sums' dot products with AVX2 and FMA: four doubles per
// step, eight accumulators (two anchors' two rows by one partner's two), or
// twelve in the wide form (six rows by two: two fused multiply-adds a cycle
// of four cycles' latency keep eight in flight, and the partner's rows are
// loaded once for six multiply-adds). The products and sums are of integers
// below 2^53, so they are exact in any order and with fused multiply-adds.
#include <immintrin.h>

#include "engine/quant/quant_sums.h"

namespace pairscan {

void quant_dot_avx2(const double* const* left, const double* right, uint64_t partners,
                    uint64_t length, double* out) {
  for (uint64_t p = 0; p < partners; ++p) {
    const double* r0 = right + 2 * p * length;
    const double* r1 = r0 + length;
    __m256d sums[8];
    for (__m256d& sum : sums) sum = _mm256_setzero_pd();
    for (uint64_t i = 0; i < length; i += 4) {
      const __m256d b0 = _mm256_load_pd(r0 + i);
      const __m256d b1 = _mm256_load_pd(r1 + i);
      for (int j = 0; j < 4; ++j) {
        const __m256d a = _mm256_load_pd(left[j] + i);
        sums[2 * j] = _mm256_fmadd_pd(a, b0, sums[2 * j]);
        sums[2 * j + 1] = _mm256_fmadd_pd(a, b1, sums[2 * j + 1]);
      }
    }
    double* at = out + p * 8 * quant_dot_lanes;
    for (int k = 0; k < 8; ++k) {
      _mm256_storeu_pd(at + 4 * k, _mm256_add_pd(_mm256_loadu_pd(at + 4 * k), sums[k]));
    }
  }
}

void quant_dot_wide_avx2(const double* const* left, const double* right, uint64_t partners,
                         uint64_t length, double* out) {
  for (uint64_t p = 0; p < partners; ++p) {
    const double* r0 = right + 2 * p * length;
    const double* r1 = r0 + length;
    __m256d sums[2 * quant_wide_rows];
    for (__m256d& sum : sums) sum = _mm256_setzero_pd();
    for (uint64_t i = 0; i < length; i += 4) {
      const __m256d b0 = _mm256_load_pd(r0 + i);
      const __m256d b1 = _mm256_load_pd(r1 + i);
      for (uint64_t j = 0; j < quant_wide_rows; ++j) {
        const __m256d a = _mm256_load_pd(left[j] + i);
        sums[2 * j] = _mm256_fmadd_pd(a, b0, sums[2 * j]);
        sums[2 * j + 1] = _mm256_fmadd_pd(a, b1, sums[2 * j + 1]);
      }
    }
    double* at = out + p * 2 * quant_wide_rows * quant_dot_lanes;
    for (uint64_t k = 0; k < 2 * quant_wide_rows; ++k) {
      _mm256_storeu_pd(at + 4 * k, _mm256_add_pd(_mm256_loadu_pd(at + 4 * k), sums[k]));
    }
  }
}

void quant_count_avx2(const uint64_t* const* anchor, const uint64_t* const* partner, uint64_t words,
                      uint64_t stride, uint64_t* counts) {
  uint64_t c00 = 0, c01 = 0, c10 = 0, c11 = 0;
  for (uint64_t w = 0; w < words; ++w) {
    const uint64_t a0 = anchor[0][w * stride], a1 = anchor[1][w * stride];
    const uint64_t b0 = partner[0][w * stride], b1 = partner[1][w * stride];
    c00 += static_cast<uint64_t>(__builtin_popcountll(a0 & b0));
    c01 += static_cast<uint64_t>(__builtin_popcountll(a0 & b1));
    c10 += static_cast<uint64_t>(__builtin_popcountll(a1 & b0));
    c11 += static_cast<uint64_t>(__builtin_popcountll(a1 & b1));
  }
  counts[0] = c00;
  counts[1] = c01;
  counts[2] = c10;
  counts[3] = c11;
}

}  // namespace pairscan
