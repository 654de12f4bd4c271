// A counting loop that no kernel uses yet, measured beside the kernels' own
// limit rows (kernels_bench.cpp) to judge whether to build a kernel on it:
// row "layout_sketch/avx2_anchor_tables", on x86-64 processors with AVX2.
//
// The AVX2 kernel splits both factors of a product into nibbles and takes
// two ANDs, two vpshufb and two adds per product of a row (8 SNPs x 64
// individuals). Here the partners' words are held in byte-major order, each
// register the same byte of 32 SNPs' words, a nibble per byte; and each
// nibble of an anchor, with the same nibble of its other genotype plane,
// picks a vpshufb table that gives the popcounts of both anchor planes
// against the partner nibble at once, in the two 4-bit halves of a byte. So
// there is no AND, and one look-up serves two products. The fields are split
// after three look-ups (at most 12 each), the byte sums widened every three
// words.
//
// Counter "pair_individuals" is defined as in the limit rows: products x 8
// lanes x 64 individuals / 6, over sweep_anchor_planes anchor planes against
// a 16-word group's three partner planes, L1-resident.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <vector>

#include "engine/fast/kernels.h"

namespace {

constexpr int sketch_snps = 32;
constexpr int sketch_words = 16;
constexpr int partner_planes = 3;
constexpr int anchor_count = static_cast<int>(pairscan::sweep_anchor_planes / 2);
constexpr int nibbles_per_word = 16;
constexpr int bytes_per_register = 32;

// table[a0 | a1 << 4][q] = popcount(a0 & q) + 16 popcount(a1 & q).
struct field_tables {
  alignas(16) uint8_t table[256][16];
  field_tables() {
    for (int pair = 0; pair < 256; ++pair) {
      for (int q = 0; q < 16; ++q) {
        table[pair][q] = static_cast<uint8_t>(__builtin_popcount(pair & 15 & q) +
                                              16 * __builtin_popcount((pair >> 4) & q));
      }
    }
  }
};

// The partners' three planes of sketch_words words of 32 SNPs, byte-major:
// register (plane, word, nibble n) holds nibble n % 2 of byte n / 2 of each
// SNP's word, SNP s in byte s.
struct sketch_data {
  std::vector<uint64_t> partner_words;  // [plane][word][snp]
  std::vector<uint64_t> anchor_words;   // [anchor][plane][word]
  std::vector<uint8_t> partner_nibbles;
  std::vector<uint8_t> anchor_pairs;  // [anchor][word][nibble]: the table index
  sketch_data() {
    uint64_t x = 0x9e3779b97f4a7c15u;
    partner_words.resize(partner_planes * sketch_words * sketch_snps);
    anchor_words.resize(anchor_count * 2 * sketch_words);
    for (auto* v : {&partner_words, &anchor_words}) {
      for (uint64_t& word : *v) word = (x = x * 6364136223846793005u + 1442695040888963407u);
    }
    partner_nibbles.resize(partner_planes * sketch_words * nibbles_per_word * bytes_per_register);
    for (int plane = 0; plane < partner_planes; ++plane) {
      for (int word = 0; word < sketch_words; ++word) {
        for (int n = 0; n < nibbles_per_word; ++n) {
          for (int snp = 0; snp < sketch_snps; ++snp) {
            const uint64_t w = partner_words[(plane * sketch_words + word) * sketch_snps + snp];
            partner_nibbles[((plane * sketch_words + word) * nibbles_per_word + n) *
                                bytes_per_register +
                            snp] = static_cast<uint8_t>((w >> (4 * n)) & 15);
          }
        }
      }
    }
    anchor_pairs.resize(anchor_count * sketch_words * nibbles_per_word);
    for (int k = 0; k < anchor_count; ++k) {
      for (int word = 0; word < sketch_words; ++word) {
        const uint64_t p0 = anchor_words[(k * 2 + 0) * sketch_words + word];
        const uint64_t p1 = anchor_words[(k * 2 + 1) * sketch_words + word];
        for (int n = 0; n < nibbles_per_word; ++n) {
          anchor_pairs[(k * sketch_words + word) * nibbles_per_word + n] =
              static_cast<uint8_t>(((p0 >> (4 * n)) & 15) | (((p1 >> (4 * n)) & 15) << 4));
        }
      }
    }
  }
};

// One anchor's counts: counts[i][j][snp] = popcount of its plane i with
// partner plane j, summed over the words.
__attribute__((target("avx2"))) void count_anchor(const field_tables& tables, const uint8_t* pairs,
                                                  const uint8_t* nibbles,
                                                  uint16_t (*counts)[partner_planes][sketch_snps]) {
  const __m256i low_field = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  constexpr int plane_bytes = sketch_words * nibbles_per_word * bytes_per_register;
  __m256i wide[2][partner_planes][2];
  for (auto& i : wide) {
    for (auto& j : i) j[0] = j[1] = zero;
  }
  for (int first = 0; first < sketch_words; first += 3) {
    const int last = first + 3 < sketch_words ? first + 3 : sketch_words;
    __m256i sums[2][partner_planes];
    for (auto& i : sums) {
      for (auto& j : i) j = zero;
    }
    for (int word = first; word < last; ++word) {
      for (int n = 0; n < nibbles_per_word; n += 3) {
        __m256i fields[partner_planes] = {zero, zero, zero};
        for (int m = n; m < n + 3 && m < nibbles_per_word; ++m) {
          const __m256i table = _mm256_broadcastsi128_si256(_mm_load_si128(
              reinterpret_cast<const __m128i*>(tables.table[pairs[word * nibbles_per_word + m]])));
          const uint8_t* at = nibbles + (word * nibbles_per_word + m) * bytes_per_register;
          for (int j = 0; j < partner_planes; ++j) {
            const __m256i q =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(at + j * plane_bytes));
            fields[j] = _mm256_add_epi8(fields[j], _mm256_shuffle_epi8(table, q));
          }
        }
        for (int j = 0; j < partner_planes; ++j) {
          sums[0][j] = _mm256_add_epi8(sums[0][j], _mm256_and_si256(fields[j], low_field));
          sums[1][j] = _mm256_add_epi8(
              sums[1][j], _mm256_and_si256(_mm256_srli_epi16(fields[j], 4), low_field));
        }
      }
    }
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < partner_planes; ++j) {
        wide[i][j][0] = _mm256_add_epi16(wide[i][j][0], _mm256_unpacklo_epi8(sums[i][j], zero));
        wide[i][j][1] = _mm256_add_epi16(wide[i][j][1], _mm256_unpackhi_epi8(sums[i][j], zero));
      }
    }
  }
  // unpacklo holds SNPs 0-7 and 16-23, unpackhi 8-15 and 24-31.
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < partner_planes; ++j) {
      alignas(32) uint16_t low[16], high[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(low), wide[i][j][0]);
      _mm256_store_si256(reinterpret_cast<__m256i*>(high), wide[i][j][1]);
      for (int s = 0; s < 8; ++s) {
        counts[i][j][s] = low[s];
        counts[i][j][16 + s] = low[8 + s];
        counts[i][j][8 + s] = high[s];
        counts[i][j][24 + s] = high[8 + s];
      }
    }
  }
}

uint64_t sweep(const field_tables& tables, const sketch_data& d,
               uint16_t (*counts)[2][partner_planes][sketch_snps]) {
  uint64_t total = 0;
  for (int k = 0; k < anchor_count; ++k) {
    count_anchor(tables, d.anchor_pairs.data() + k * sketch_words * nibbles_per_word,
                 d.partner_nibbles.data(), counts[k]);
    total += counts[k][1][2][sketch_snps - 1];
  }
  return total;
}

bool counts_are_right(const sketch_data& d, uint16_t (*counts)[2][partner_planes][sketch_snps]) {
  for (int k = 0; k < anchor_count; ++k) {
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < partner_planes; ++j) {
        for (int snp = 0; snp < sketch_snps; ++snp) {
          uint32_t expected = 0;
          for (int word = 0; word < sketch_words; ++word) {
            expected += static_cast<uint32_t>(__builtin_popcountll(
                d.anchor_words[(k * 2 + i) * sketch_words + word] &
                d.partner_words[(j * sketch_words + word) * sketch_snps + snp]));
          }
          if (counts[k][i][j][snp] != expected) return false;
        }
      }
    }
  }
  return true;
}

void anchor_tables_bench(benchmark::State& state) {
  static const field_tables tables;
  static const sketch_data data;
  uint16_t counts[anchor_count][2][partner_planes][sketch_snps];
  sweep(tables, data, counts);
  if (!counts_are_right(data, counts)) {
    state.SkipWithError("the sketch's counts differ from plain popcounts");
    return;
  }
  uint64_t products = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sweep(tables, data, counts));
    products += uint64_t{anchor_count} * 2 * partner_planes * sketch_words * (sketch_snps / 8);
  }
  state.counters["pair_individuals"] = benchmark::Counter(
      static_cast<double>(products) * pairscan::snp_lanes * 64 / 6, benchmark::Counter::kIsRate);
}

const int registered = [] {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    benchmark::RegisterBenchmark("layout_sketch/avx2_anchor_tables", anchor_tables_bench);
  }
  return 0;
}();

}  // namespace
