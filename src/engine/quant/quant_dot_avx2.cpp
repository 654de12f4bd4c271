// The quantitative sums' dot products with AVX2 and FMA: four doubles per
// step, eight accumulators (two anchors' two rows by one partner's two).
// The products and sums are of integers below 2^53, so they are exact in
// any order and with fused multiply-adds.
//
// The covariates' cell sums walk each cell's individuals (the set bits of
// the two SNPs' rows ANDed) and add their rows of values, four doubles a
// load, so a pair costs a few adds per individual of its listed cells
// rather than a multiply-add per individual, cell and column.
//
// The byte kernel of the screen: vpmaddubsw multiplies 32 bytes 0 or 1 of
// a partner's row by 32 signed bytes of an anchor's and adds neighbours,
// 16 sums of two products in [-256, 254] as 16-bit integers; 128 such steps
// stay within [-32768, 32512], so the 16-bit sums are widened (vpmaddwd by
// ones) and added up every 128 steps, never wrapping.
#include <immintrin.h>

#include <algorithm>
#include <type_traits>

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

namespace {

// Columns [0, 4 V) of the rows of one cell's individuals: two sets of
// accumulators, taking the individuals in turn, keep two adds in flight
// for each vector of the row.
template <int V>
void add_cell_rows(const uint64_t* anchor, const uint64_t* partner, uint64_t words,
                   const double* values, uint64_t stride, double* out) {
  __m256d even[V], odd[V];
  for (int v = 0; v < V; ++v) even[v] = odd[v] = _mm256_setzero_pd();
  for (uint64_t w = 0; w < words; ++w) {
    uint64_t bits = anchor[w] & partner[w];
    const double* base = values + w * bits_per_word * stride;
    while (bits != 0) {
      const double* row = base + static_cast<uint64_t>(__builtin_ctzll(bits)) * stride;
      bits &= bits - 1;
      for (int v = 0; v < V; ++v) even[v] = _mm256_add_pd(even[v], _mm256_load_pd(row + 4 * v));
      if (bits == 0) break;
      row = base + static_cast<uint64_t>(__builtin_ctzll(bits)) * stride;
      bits &= bits - 1;
      for (int v = 0; v < V; ++v) odd[v] = _mm256_add_pd(odd[v], _mm256_load_pd(row + 4 * v));
    }
  }
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_pd(out + 4 * v,
                     _mm256_add_pd(_mm256_loadu_pd(out + 4 * v), _mm256_add_pd(even[v], odd[v])));
  }
}

}  // namespace

// Up to four vectors of each row a walk over the cell's individuals.
void quant_cell_sums_avx2(const uint64_t* const* anchor, const uint64_t* const* partner,
                          uint64_t words, const double* values, uint64_t stride, double* out) {
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      double* sums = out + (2 * g + h) * stride;
      for (uint64_t column = 0; column < stride; column += 16) {
        const auto walk = [&](auto vectors) {
          add_cell_rows<decltype(vectors)::value>(anchor[g], partner[h], words, values + column,
                                                  stride, sums + column);
        };
        switch ((std::min<uint64_t>(stride - column, 16)) / 4) {
          case 1:
            walk(std::integral_constant<int, 1>());
            break;
          case 2:
            walk(std::integral_constant<int, 2>());
            break;
          case 3:
            walk(std::integral_constant<int, 3>());
            break;
          default:
            walk(std::integral_constant<int, 4>());
            break;
        }
      }
    }
  }
}

namespace {

constexpr uint64_t byte_steps_per_widening = 128;

// The eight 16-bit sums' totals, in order, added to out[0 ... 8).
void add_byte_sums(const __m256i* sums, int32_t* out) {
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i wide[8];
  for (int k = 0; k < 8; ++k) wide[k] = _mm256_madd_epi16(sums[k], ones);
  const __m256i low =
      _mm256_hadd_epi32(_mm256_hadd_epi32(wide[0], wide[1]), _mm256_hadd_epi32(wide[2], wide[3]));
  const __m256i high =
      _mm256_hadd_epi32(_mm256_hadd_epi32(wide[4], wide[5]), _mm256_hadd_epi32(wide[6], wide[7]));
  const __m256i totals = _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20),
                                          _mm256_permute2x128_si256(low, high, 0x31));
  __m256i* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), totals));
}

}  // namespace

namespace {

// sum += x, in sum's own register: written as an intrinsic, the compiler
// added into a new register and copied it back, a move per product.
inline void add_in_place(__m256i& sum, __m256i x) {
  __asm__("vpaddw %1, %0, %0" : "+x"(sum) : "x"(x));
}

}  // namespace

void quant_byte_dot_avx2(const int8_t* const* left, const uint8_t* right, uint64_t partners,
                         uint64_t length, int32_t* out) {
  constexpr uint64_t step = 32;
  const int8_t* const l0 = left[0];
  const int8_t* const l1 = left[1];
  const int8_t* const l2 = left[2];
  const int8_t* const l3 = left[3];
  for (uint64_t p = 0; p < partners; ++p) {
    const uint8_t* r0 = right + 2 * p * length;
    const uint8_t* r1 = r0 + length;
    for (uint64_t begin = 0; begin < length; begin += byte_steps_per_widening * step) {
      const uint64_t end = std::min(length, begin + byte_steps_per_widening * step);
      // Named accumulators (with an array of them the compiler copied each
      // back after its add, a move a product).
      __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0,
              s7 = s0;
      for (uint64_t i = begin; i < end; i += step) {
        const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0 + i));
        const __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r1 + i));
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + i));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + i));
        const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + i));
        const __m256i a3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l3 + i));
        add_in_place(s0, _mm256_maddubs_epi16(b0, a0));
        add_in_place(s1, _mm256_maddubs_epi16(b1, a0));
        add_in_place(s2, _mm256_maddubs_epi16(b0, a1));
        add_in_place(s3, _mm256_maddubs_epi16(b1, a1));
        add_in_place(s4, _mm256_maddubs_epi16(b0, a2));
        add_in_place(s5, _mm256_maddubs_epi16(b1, a2));
        add_in_place(s6, _mm256_maddubs_epi16(b0, a3));
        add_in_place(s7, _mm256_maddubs_epi16(b1, a3));
      }
      const __m256i sums[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
      add_byte_sums(sums, out + p * 8);
    }
  }
}

void quant_byte_panel_avx2(const uint64_t* plane_words, uint64_t first_word, uint64_t words,
                           uint64_t row_words, const int8_t* weights, uint8_t* row) {
  // Each 32 bits of a word broadcast, byte k of 32 taking its byte k / 8,
  // then its bit k % 8 tested: 0xff where set, a mask of 1 or of the weights.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bits = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201ull));
  const __m256i ones = _mm256_set1_epi8(1);
  for (uint64_t w = 0; w < row_words; ++w) {
    const uint64_t word_index = first_word + w;
    const uint64_t word = word_index < words ? plane_words[word_index * snp_lanes] : 0;
    for (int half = 0; half < 2; ++half) {
      const __m256i broadcast = _mm256_set1_epi32(static_cast<int>(word >> (32 * half)));
      const __m256i tested = _mm256_and_si256(_mm256_shuffle_epi8(broadcast, spread), bits);
      const __m256i set = _mm256_cmpeq_epi8(tested, bits);
      const uint64_t at = w * bits_per_word + 32 * static_cast<uint64_t>(half);
      const __m256i values =
          weights != nullptr ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + at))
                             : ones;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + at), _mm256_and_si256(set, values));
    }
  }
}

void quant_tally_avx2(const uint32_t* individuals, uint64_t count, const int64_t* values,
                      const uint64_t* const* planes, int64_t* out) {
  // Lanes of two vectors: SNPs 0-3 and 4-7 of the group. An individual's bit
  // of each plane word shifted to the sign, then compared: a mask, of a
  // count and a value packed in one integer (2^32 value + 1: the counts
  // below 2^32, the sums of |u| <= 127 below 2^31, neither carries into the
  // other) and of the value's square where the SNP is missing.
  static_assert(quant_tally_lanes == 8, "two vectors of four lanes");
  __m256i packed[3][2], squares[2];
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 3; ++k) packed[k][h] = _mm256_setzero_si256();
    squares[h] = _mm256_setzero_si256();
  }
  const __m256i zero = _mm256_setzero_si256();
  for (uint64_t m = 0; m < count; ++m) {
    const uint64_t individual = individuals[m];
    const uint64_t at = individual / 64 * snp_lanes;
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(63 - individual % 64));
    const int64_t value = values[individual];
    const __m256i one_value =
        _mm256_set1_epi64x(static_cast<int64_t>((static_cast<uint64_t>(value) << 32) + 1));
    const __m256i square = _mm256_set1_epi64x(value * value);
    for (int h = 0; h < 2; ++h) {
      __m256i is[3];
      for (int k = 0; k < 3; ++k) {
        const __m256i words =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes[k] + at + 4 * h));
        is[k] = _mm256_cmpgt_epi64(zero, _mm256_sll_epi64(words, shift));
        packed[k][h] = _mm256_add_epi64(packed[k][h], _mm256_and_si256(one_value, is[k]));
      }
      squares[h] = _mm256_add_epi64(squares[h], _mm256_and_si256(square, is[2]));
    }
  }
  alignas(32) int64_t sums[3][quant_tally_lanes];
  alignas(32) int64_t square_sums[quant_tally_lanes];
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 3; ++k) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums[k] + 4 * h), packed[k][h]);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(square_sums + 4 * h), squares[h]);
  }
  for (uint64_t lane = 0; lane < quant_tally_lanes; ++lane) {
    int64_t* tally = out + lane * quant_tally_fields;
    for (int k = 0; k < 3; ++k) {
      // The sum times 2^32 plus the count: the count the low 32 bits, the
      // sum the rest (an arithmetic shift, the count being non-negative).
      tally[k] = static_cast<int64_t>(static_cast<uint64_t>(sums[k][lane]) & 0xffffffffu);
      tally[3 + k] = sums[k][lane] >> 32;
    }
    tally[6] = square_sums[lane];
  }
}

void quant_lane_count_avx2(const uint64_t* const* anchor, const uint64_t* const* partner,
                           uint64_t words, uint64_t* counts) {
  // Popcounts of bytes by nibble lookup, added a byte each (at most 8 a
  // word, so 31 words stay below 256), then summed a lane each.
  constexpr uint64_t words_per_sum = 31;
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                         1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0f);
  const auto popcount_bytes = [&](__m256i v) {
    const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(v, low_nibbles));
    const __m256i high =
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles));
    return _mm256_add_epi8(low, high);
  };
  __m256i totals[4];
  for (__m256i& total : totals) total = _mm256_setzero_si256();
  for (uint64_t begin = 0; begin < words; begin += words_per_sum) {
    const uint64_t end = std::min(words, begin + words_per_sum);
    __m256i bytes[4];
    for (__m256i& b : bytes) b = _mm256_setzero_si256();
    for (uint64_t w = begin; w < end; ++w) {
      const uint64_t at = w * snp_lanes;
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner[0] + at));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner[1] + at));
      const __m256i a0 = _mm256_set1_epi64x(static_cast<int64_t>(anchor[0][at]));
      const __m256i a1 = _mm256_set1_epi64x(static_cast<int64_t>(anchor[1][at]));
      bytes[0] = _mm256_add_epi8(bytes[0], popcount_bytes(_mm256_and_si256(a0, b0)));
      bytes[1] = _mm256_add_epi8(bytes[1], popcount_bytes(_mm256_and_si256(a0, b1)));
      bytes[2] = _mm256_add_epi8(bytes[2], popcount_bytes(_mm256_and_si256(a1, b0)));
      bytes[3] = _mm256_add_epi8(bytes[3], popcount_bytes(_mm256_and_si256(a1, b1)));
    }
    for (int cell = 0; cell < 4; ++cell) {
      totals[cell] =
          _mm256_add_epi64(totals[cell], _mm256_sad_epu8(bytes[cell], _mm256_setzero_si256()));
    }
  }
  alignas(32) uint64_t lanes[4][quant_count_lanes];
  for (int cell = 0; cell < 4; ++cell) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[cell]), totals[cell]);
  }
  for (uint64_t lane = 0; lane < quant_count_lanes; ++lane) {
    for (int cell = 0; cell < 4; ++cell) counts[lane * 4 + cell] = lanes[cell][lane];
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
