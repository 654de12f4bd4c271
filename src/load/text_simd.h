// The one SIMD step of the text loader: sixteen bytes of the form
// "d s d s ... d s", d one of 0, 1, 2 and s a space or a line end, are eight
// genotypes. SSE2 checks and converts them at once; it is part of every
// x86-64 processor, so unlike the kernels this needs no run-time choice.
// Elsewhere the loader reads the values one at a time.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pairscan {

#if defined(__SSE2__)
constexpr bool have_eight_genotype_step = true;

// False if the sixteen bytes at `text` are not eight such genotypes; else
// their codes are in codes[0 ... 7] and bit i of `line_ends` says whether
// byte i is a line end.
static inline bool eight_genotypes(const char* text, uint8_t* codes, int& line_ends) {
  const __m128i zero_char = _mm_set1_epi8('0');
  const __m128i largest_code = _mm_set1_epi8(2);
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line_end = _mm_set1_epi8('\n');
  const __m128i low_bytes = _mm_set1_epi16(0x00ff);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const __m128i code = _mm_sub_epi8(bytes, zero_char);
  const int digits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(code, largest_code), code));
  const int ends = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_end));
  const int separators = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)) | ends;
  // Even bytes must be digits, odd bytes separators.
  constexpr int even_bytes = 0x5555;
  constexpr int odd_bytes = 0xaaaa;
  if ((digits & even_bytes) != even_bytes || (separators & odd_bytes) != odd_bytes) return false;
  const __m128i packed = _mm_packus_epi16(_mm_and_si128(code, low_bytes), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(codes), packed);
  line_ends = ends;
  return true;
}
#else
constexpr bool have_eight_genotype_step = false;

static inline bool eight_genotypes(const char* /*text*/, uint8_t* /*codes*/, int& /*line_ends*/) {
  return false;
}
#endif

}  // namespace pairscan
