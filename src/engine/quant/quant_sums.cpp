/*
 * Computes, for pairs of SNPs, how many individuals fall in each pair of genotypes and the integer
 * sum of a trait over them, leaving out those with a missing genotype. The constructor tallies
 * each SNP on its own and lists its missing individuals. block() then obtains just the four cells
 * of genotypes 0 and 1 as dot products over chunks of individuals, and assemble() passes these on
 * with what each SNP's totals lose where the other is missing. literal() walks the individuals one
 * by one instead. The kernels are reached through function pointers from a quant_dot_choice, so
 * the portable and AVX2 sets share one layout of arguments and results.
 */
#include "engine/quant/quant_sums.h"

#include <algorithm>
#include <cstring>

namespace pairscan {

namespace {

constexpr uint64_t chunk_individuals = quant_chunk_individuals;

// Bit t of a byte as 0.0 or 1.0, for every byte.
struct byte_bits {
  // The lowest bit comes first: byte 5 gives 1, 0, 1, 0, 0, 0, 0, 0.
  double bits[256][8];
  byte_bits() {
    for (int byte = 0; byte < 256; ++byte) {
      for (int t = 0; t < 8; ++t) bits[byte][t] = static_cast<double>((byte >> t) & 1);
    }
  }
};
// Bit t of a byte as byte t of a word, for every byte.
struct bit_bytes {
  // Byte 5 (bits 0 and 2) gives 0x10001. Every byte is 0 or 1, so fill_codes() can add and
  // subtract these words as eight small numbers at once.
  uint64_t bytes[256];
  bit_bytes() {
    for (int byte = 0; byte < 256; ++byte) {
      bytes[byte] = 0;
      for (int t = 0; t < 8; ++t) bytes[byte] |= static_cast<uint64_t>((byte >> t) & 1) << (8 * t);
    }
  }
};
// The table is built on the first call and lives until the program ends. C++ makes the
// initialisation of a local static thread-safe, so parallel first callers are fine.
const bit_bytes& bytes_of_bits() {
  static const bit_bytes table;
  return table;
}

const byte_bits& bits_of_bytes() {
  static const byte_bits table;
  return table;
}

// The genotype code of `individual` from a SNP's planes (genotype 0 and 1,
// and missing).
inline uint8_t code_at(const uint64_t* const* genotype_planes, const uint64_t* missing,
                       uint64_t individual) {
  // The words of snp_lanes SNPs are interleaved, so consecutive words of one SNP lie snp_lanes
  // apart. With 64-bit words, individual 130 is bit 2 of the SNP's word 2, at index 2 * snp_lanes.
  const uint64_t at = individual / bits_per_word * snp_lanes;
  const uint64_t bit = individual % bits_per_word;
  // Missing has to be tested before the fallback to 2 below: a missing individual has neither
  // genotype bit set and would otherwise read as genotype 2.
  if ((missing[at] >> bit) & 1) return missing_genotype;
  if ((genotype_planes[0][at] >> bit) & 1) return 0;
  return ((genotype_planes[1][at] >> bit) & 1) ? 1 : 2;
}

}  // namespace

// Dot products of four left rows with the two rows of each partner. Results are added to `out`,
// not stored, so the caller zeroes it once and can then call chunk after chunk.
void quant_dot_portable(const double* const* left, const double* right, uint64_t partners,
                        uint64_t length, double* out) {
  for (uint64_t p = 0; p < partners; ++p) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 2; ++k) {
        const double* row = right + (2 * p + k) * length;
        // Products run by partner, then left row, then right row. For p = 1, j = 2, k = 1 the
        // right row is 3 and the product is (4 + 2) * 2 + 1 = 13, which starts at 13 *
        // quant_dot_lanes.
        double* lanes = out + ((p * 4 + j) * 2 + k) * quant_dot_lanes;
        for (uint64_t i = 0; i < length; ++i) {
          // Each product is spread over quant_dot_lanes partial sums, which the caller has to add
          // up.
          lanes[i % quant_dot_lanes] += left[j][i] * row[i];
        }
      }
    }
  }
}

// For each individual in both planes, adds its row of `stride` values to the row of cell 2 g + h.
// As with the dot kernel, `out` accumulates and must be zeroed first. The planes are read here as
// consecutive words, not snp_lanes apart.
void quant_cell_sums_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                              uint64_t words, const double* values, uint64_t stride, double* out) {
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      double* sums = out + (2 * g + h) * stride;
      for (uint64_t w = 0; w < words; ++w) {
        // bits &= bits - 1 drops the lowest set bit, so 0b1010 visits bits 1 and 3. The test for 0
        // also guards __builtin_ctzll, whose result is undefined for 0.
        for (uint64_t bits = anchor[g][w] & partner[h][w]; bits != 0; bits &= bits - 1) {
          const double* row = values + (w * bits_per_word + __builtin_ctzll(bits)) * stride;
          for (uint64_t j = 0; j < stride; ++j) sums[j] += row[j];
        }
      }
    }
  }
}

// Popcounts of the four cells 2 g + h. `stride` is the distance between consecutive words of one
// plane, the same for anchor and partner. Unlike the sum kernels, this one overwrites its output.
void quant_count_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                          uint64_t words, uint64_t stride, uint64_t* counts) {
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) {
      uint64_t count = 0;
      for (uint64_t w = 0; w < words; ++w) {
        count += static_cast<uint64_t>(
            __builtin_popcountll(anchor[g][w * stride] & partner[h][w * stride]));
      }
      counts[2 * g + h] = count;
    }
  }
}

// For every lane, writes quant_tally_fields numbers over the listed individuals: the counts under
// planes 0 to 2, the sums of their values under the same planes, then the sum of squares under
// plane 2 alone. Earlier contents of `out` are cleared, and an empty list leaves zeros.
void quant_tally_portable(const uint32_t* individuals, uint64_t count, const int64_t* values,
                          const uint64_t* const* planes, int64_t* out) {
  for (uint64_t lane = 0; lane < quant_tally_lanes; ++lane) {
    int64_t* tally = out + lane * quant_tally_fields;
    for (int field = 0; field < quant_tally_fields; ++field) tally[field] = 0;
    for (uint64_t m = 0; m < count; ++m) {
      // Adding the lane steps to the neighbouring SNP in the interleaved words; the bit position
      // is the same in every lane.
      const uint64_t at = individuals[m] / bits_per_word * snp_lanes + lane;
      const unsigned bit = individuals[m] % bits_per_word;
      const int64_t value = values[individuals[m]];
      for (int k = 0; k < 3; ++k) {
        const int64_t is = static_cast<int64_t>((planes[k][at] >> bit) & 1);
        tally[k] += is;
        // -is is 0 or all ones, so the mask keeps either nothing or the whole value, its sign
        // included: -7 & -1 is -7 and -7 & 0 is 0.
        tally[3 + k] += value & -is;
      }
      // The square is formed in 64 bits, so a value may be at most 3037000499 in magnitude, and
      // the running sum has to fit in int64_t too.
      tally[6] += (value * value) & -static_cast<int64_t>((planes[2][at] >> bit) & 1);
    }
  }
}

// One anchor against the partners in quant_count_lanes neighbouring lanes. Just the partner
// pointers move by the lane; the anchor stays put. Lane l fills counts[4 l] to counts[4 l + 3].
void quant_lane_count_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                               uint64_t words, uint64_t* counts) {
  for (uint64_t lane = 0; lane < quant_count_lanes; ++lane) {
    const uint64_t* lane_partner[2] = {partner[0] + lane, partner[1] + lane};
    quant_count_portable(anchor, lane_partner, words, snp_lanes, counts + lane * 4);
  }
}

// Fastest first. best_quant_dot() takes the front, so the order matters, and the portable entry at
// the end keeps the list from ever being empty.
std::vector<quant_dot_choice> supported_quant_dots() {
  std::vector<quant_dot_choice> kernels;
#if defined(PAIRSCAN_X86_KERNELS)
  // Needed before __builtin_cpu_supports when this runs from a static initialiser, before the
  // compiler runtime has set up its CPU data.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("popcnt")) {
    // An entry is used as a whole set, so all three CPU features must be present before it is
    // listed.
    kernels.push_back({"avx2", quant_dot_avx2, quant_count_avx2, quant_cell_sums_avx2,
                       quant_byte_dot_avx2, quant_tally_avx2, quant_lane_count_avx2,
                       quant_byte_panel_avx2});
  }
#endif
  kernels.push_back({"portable", quant_dot_portable, quant_count_portable, quant_cell_sums_portable,
                     quant_byte_dot_portable, quant_tally_portable, quant_lane_count_portable,
                     quant_byte_panel_portable});
  return kernels;
}

// The CPU is examined on the first call and the choice then kept for the whole run.
const quant_dot_choice& best_quant_dot() {
  static const quant_dot_choice best = supported_quant_dots().front();
  return best;
}

quant_sums::quant_sums(const genotype_planes& planes, const quantised_trait& trait,
                       const quant_dot_choice& kernel, uint64_t dense_codes_up_to,
                       const trait_split* split)
    : planes_(planes),
      trait_(trait),
      split_(split),
      kernel_(kernel.kernel),
      count_(kernel.count),
      byte_kernel_(kernel.bytes),
      tally_(kernel.tally),
      lane_count_(kernel.lane_count),
      byte_panel_(kernel.byte_panel),
      dense_codes_up_to_(dense_codes_up_to),
      individuals_(planes.shape().individuals),
      words_(planes.view().group_words[group_controls]) {
  // Pointers into trait.values and split->screen are kept, not copies. Both must outlive this
  // object and must not reallocate.
  values_[weight_trait] = trait.values.data();
  total_squares_[weight_trait] = trait.sum_squares;
  // Without a split this stays null, so weight_screen may be used only when a split was given.
  values_[weight_screen] = split != nullptr ? split->screen.data() : nullptr;
  // The tally loop below counts w up from 0, so it relies on weight_trait being 0 and
  // weight_screen being 1.
  const int weights = split != nullptr ? 2 : 1;
  if (split != nullptr) {
    for (const int64_t u : split->screen) total_squares_[weight_screen] += u * u;
  }
  if (split != nullptr) {
    // Whole byte chunks, 0 past the last individual.
    const uint64_t padded = (individuals_ + quant_byte_chunk_individuals - 1) /
                            quant_byte_chunk_individuals * quant_byte_chunk_individuals;
    // The size is rounded up to a whole chunk: with chunks of 64, 100 individuals would take 128
    // bytes. The zero tail adds nothing to a dot product.
    screen_bytes_.assign(padded, 0);
    for (uint64_t i = 0; i < individuals_; ++i) {
      // Screen values must lie in -128 to 127. Outside that range the byte would differ from the
      // full value that the totals below are summed from.
      screen_bytes_[i] = static_cast<int8_t>(split->screen[i]);
    }
    for (int k = 0; k < rest_digits; ++k) {
      digit_bytes_[k].assign(padded, 0);
      // The digits may be no longer than the padded size, since copy() does not grow its target.
      std::copy(split->digits[k].begin(), split->digits[k].end(), digit_bytes_[k].begin());
    }
  }
  const uint64_t snps = planes.shape().snps;
  totals_.resize(snps);
  // Each SNP's totals and missing individuals on its own (in parallel),
  // then the lists end to end in SNP order.
  std::vector<std::vector<uint32_t>> missing(snps);
#pragma omp parallel
  {
    // One buffer per thread, reused for its SNPs. It covers whole words because fill_codes()
    // writes full words, past the last individual if need be.
    std::vector<uint8_t> codes(words_ * bits_per_word);
#pragma omp for schedule(dynamic, 64)
    // Each iteration writes only totals_[snp] and missing[snp], so the threads need no lock.
    // Shared lists could not be appended to here without losing SNP order.
    for (uint64_t snp = 0; snp < snps; ++snp) {
      fill_codes(snp, codes.data());
      snp_totals& totals = totals_[snp];
      // Stops at the last individual, not at the end of the code row: the unused bits of the last
      // word get a code as well and would be counted.
      for (uint64_t individual = 0; individual < individuals_; ++individual) {
        const uint8_t code = codes[individual];
        ++totals.counts[code];
        for (int w = 0; w < weights; ++w) {
          const int64_t value = values_[w][individual];
          totals.sums[w][code] += value;
          if (code == missing_genotype) {
            // The cast comes before the multiplication so that the product is formed in square_sum
            // and not in int64_t.
            totals.missing_squares[w] += static_cast<square_sum>(value) * value;
          }
        }
        // Individuals are visited in ascending order, so each SNP's list is sorted and walks the
        // planes forwards.
        if (code == missing_genotype) missing[snp].push_back(static_cast<uint32_t>(individual));
      }
    }
  }
  // SNP s owns missing_[missing_begin_[s]] up to, not including, missing_[missing_begin_[s + 1]].
  // Lists of 2, 0 and 3 entries give 0, 2, 2, 5; the extra last entry spares the last SNP a
  // special case.
  missing_begin_.resize(snps + 1);
  for (uint64_t snp = 0; snp < snps; ++snp) {
    missing_begin_[snp] = missing_.size();
    missing_.insert(missing_.end(), missing[snp].begin(), missing[snp].end());
  }
  missing_begin_[snps] = missing_.size();
}

// Uses neither the totals nor the kernels, just one code lookup per SNP and individual. It costs a
// full walk for each pair, but gives a direct reference for the cells that block() derives. It
// covers the trait, not the screen.
quant_cells quant_sums::literal(uint64_t first_snp, uint64_t second_snp) const {
  quant_cells cells;
  for (uint64_t individual = 0; individual < individuals_; ++individual) {
    const uint8_t first = planes_.code(individual, first_snp);
    const uint8_t second = planes_.code(individual, second_snp);
    if (first == missing_genotype || second == missing_genotype) continue;
    const int64_t q = trait_.values[individual];
    ++cells.counts[first][second];
    cells.sums[first][second] += q;
    cells.sum_squares += static_cast<square_sum>(q) * q;
  }
  return cells;
}

quant_snp_cells quant_sums::snp(uint64_t snp) const {
  const snp_totals& totals = totals_[snp];
  quant_snp_cells cells;
  for (int code = 0; code < genotype_codes; ++code) {
    cells.counts[code] = totals.counts[code];
    cells.sums[code] = totals.sums[weight_trait][code];
  }
  // Squares are kept for missing individuals only and subtracted from the trait's total. Values 3,
  // -2, 5 with the second one missing give 38 - 4 = 34.
  cells.sum_squares = trait_.sum_squares - totals.missing_squares[weight_trait];
  return cells;
}

const uint64_t* bit_bytes_table() { return bytes_of_bits().bytes; }

// Expands row_words words of one interleaved plane into doubles 0.0 and 1.0, one per bit. Words at
// or past `words` read as 0, so the last chunk can be asked for at full length without reading
// outside the plane.
void indicator_row(const uint64_t* plane_words, uint64_t words, uint64_t first_word,
                   uint64_t row_words, double* row) {
  const byte_bits& table = bits_of_bytes();
  for (uint64_t w = 0; w < row_words; ++w) {
    const uint64_t word_index = first_word + w;
    const uint64_t word = word_index < words ? plane_words[word_index * snp_lanes] : 0;
    for (uint64_t byte = 0; byte < 8; ++byte) {
      const double* bits = table.bits[(word >> (8 * byte)) & 0xff];
      double* at = row + w * bits_per_word + byte * 8;
      for (int t = 0; t < 8; ++t) at[t] = bits[t];
    }
  }
}

const uint64_t* quant_sums::plane(uint64_t snp, int plane_index) const {
  return trait_plane(planes_, snp, plane_index);
}

// Rows (snp - snp_begin) * 2 + g of `panel`, chunk_individuals doubles each:
// [code = g] at the chunk's individuals, times q when `weighted`.
void quant_sums::fill_panels(uint64_t snp_begin, uint64_t snp_end, uint64_t chunk, bool weighted,
                             double* panel) const {
  const uint64_t first_individual = chunk * chunk_individuals;
  // A chunk has to start on a word boundary, so chunk_individuals must be a multiple of
  // bits_per_word.
  constexpr uint64_t chunk_words = chunk_individuals / bits_per_word;
  for (uint64_t snp = snp_begin; snp < snp_end; ++snp) {
    for (int g = 0; g < 2; ++g) {
      double* row = panel + ((snp - snp_begin) * 2 + g) * chunk_individuals;
      indicator_row(plane(snp, g == 0 ? plane_genotype0 : plane_genotype1), words_,
                    first_individual / bits_per_word, chunk_words, row);
      if (!weighted) continue;
      for (uint64_t i = 0; i < chunk_individuals; ++i) {
        const uint64_t individual = first_individual + i;
        // The bound keeps the read inside trait_.values, and the factor 0.0 leaves nothing in the
        // row past the last individual.
        row[i] *= individual < individuals_ ? static_cast<double>(trait_.values[individual]) : 0.0;
      }
    }
  }
}

// Fills `out` row by row, anchor a and partner b at a * partners + b. An empty range returns at
// once and leaves `out` as it was. `work` is overwritten, so concurrent calls each need their own.
void quant_sums::block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                       uint64_t partner_end, scratch& work, quant_cells* out) const {
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  if (anchors == 0 || partners == 0) return;
  // The kernel takes four rows, that is two anchors, at a time. Three anchors are rounded up to
  // four; the spare rows keep the zeros from assign() and their products are not read.
  const uint64_t anchor_rows = (anchors + 1) / 2 * 2;
  // The 4 extra doubles leave room for aligned(), which may skip up to three to reach a 32-byte
  // boundary.
  work.left.assign(anchor_rows * 2 * chunk_individuals + 4, 0.0);
  work.right.assign(partners * 2 * chunk_individuals + 4, 0.0);
  // Per anchor pair and partner: 8 dot products of 4 lanes each.
  constexpr uint64_t pair_products = 8 * quant_dot_lanes;
  // The kernel adds to these across all chunks, so they must start at zero.
  work.products.assign(anchor_rows / 2 * partners * pair_products, 0.0);
  // 32-byte aligned rows for the vector kernel.
  const auto aligned = [](std::vector<double>& v) {
    double* p = v.data();
    while (reinterpret_cast<uintptr_t>(p) % 32 != 0) ++p;
    return p;
  };
  double* left = aligned(work.left);
  double* right = aligned(work.right);
  const uint64_t chunks = (individuals_ + chunk_individuals - 1) / chunk_individuals;
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    // Only the anchor side carries q. A product of [code = g] * q with [code = h] then adds up q
    // over exactly the individuals in cell (g, h); weighting both sides would give squares.
    fill_panels(anchor_begin, anchor_end, chunk, true, left);
    fill_panels(partner_begin, partner_end, chunk, false, right);
    for (uint64_t a = 0; a < anchor_rows; a += 2) {
      const double* rows[4];
      // Rows 0 and 1 are genotypes 0 and 1 of anchor a, rows 2 and 3 those of anchor a + 1.
      for (int j = 0; j < 4; ++j) rows[j] = left + (a * 2 + j) * chunk_individuals;
      kernel_(rows, right, partners, chunk_individuals,
              work.products.data() + a / 2 * partners * pair_products);
    }
  }
  const uint64_t code_row = words_ * bits_per_word;
  const bool dense = fill_block_codes(anchor_begin, anchor_end, partner_begin, partner_end, work);
  for (uint64_t a = 0; a < anchors; ++a) {
    for (uint64_t b = 0; b < partners; ++b) {
      // Anchor a is row pair a % 2 of its pair's products.
      const double* lanes = work.products.data() + (a / 2 * partners + b) * pair_products +
                            (a % 2) * 4 * quant_dot_lanes;
      // With 5 partners, anchor 3 and partner 1 lie in pair 1, at (5 + 1) * 8 + 4 = 52 products
      // from the start. From there the cells follow as 2 g + h.
      int64_t products[4];
      for (int cell = 0; cell < 4; ++cell) {
        const double* sum = lanes + cell * quant_dot_lanes;
        // Every term is a whole number, so the sums are exact in any order as long as they stay
        // within 2^53 in magnitude. Beyond that doubles round and the cast would give a wrong
        // integer.
        products[cell] = static_cast<int64_t>((sum[0] + sum[1]) + (sum[2] + sum[3]));
      }
      out[a * partners + b] = assemble(anchor_begin + a, partner_begin + b, products, weight_trait,
                                       dense ? &work.codes[a * code_row] : nullptr,
                                       dense ? &work.codes[(anchors + b) * code_row] : nullptr);
    }
  }
}

// Expands the block's SNPs to one byte per individual, anchors first and then partners: with 3
// anchors, the second partner is row 4. Above dense_codes_up_to_ individuals it returns false and
// leaves work.codes alone, so the caller must then pass null codes. resize() may move the buffer,
// so take pointers into it only afterwards.
bool quant_sums::fill_block_codes(uint64_t anchor_begin, uint64_t anchor_end,
                                  uint64_t partner_begin, uint64_t partner_end,
                                  scratch& work) const {
  if (individuals_ > dense_codes_up_to_) return false;
  const uint64_t code_row = words_ * bits_per_word;
  const uint64_t anchors = anchor_end - anchor_begin;
  work.codes.resize((anchors + partner_end - partner_begin) * code_row);
  for (uint64_t a = 0; a < anchors; ++a) fill_codes(anchor_begin + a, &work.codes[a * code_row]);
  for (uint64_t snp = partner_begin; snp < partner_end; ++snp) {
    fill_codes(snp, &work.codes[(anchors + snp - partner_begin) * code_row]);
  }
  return true;
}

void quant_sums::fill_codes(uint64_t snp, uint8_t* codes) const {
  static const bit_bytes& expand = bytes_of_bits();
  const uint64_t* zero = plane(snp, plane_genotype0);
  const uint64_t* one = plane(snp, plane_genotype1);
  const uint64_t* missing = plane(snp, plane_missing);
  // Per byte: 2 + missing - 2 [genotype 0] - [genotype 1]; the planes are
  // exclusive, so no byte borrows from the next.
  constexpr uint64_t twos = 0x0202020202020202ull;
  for (uint64_t w = 0; w < words_; ++w) {
    const uint64_t at = w * snp_lanes;
    for (int byte = 0; byte < 8; ++byte) {
      const int shift = 8 * byte;
      // Missing gives 2 + 1 = 3, genotype 0 gives 2 - 2 = 0, genotype 1 gives 2 - 1 = 1 and
      // genotype 2, which has no bit set, stays 2. This fits code_at() only while missing_genotype
      // is 3.
      const uint64_t word = twos + expand.bytes[(missing[at] >> shift) & 0xff] -
                            2 * expand.bytes[(zero[at] >> shift) & 0xff] -
                            expand.bytes[(one[at] >> shift) & 0xff];
      // On a little-endian machine the low byte lands first, which puts bit t of the plane byte at
      // code t. Elsewhere each group of eight would come out reversed.
      std::memcpy(codes + w * bits_per_word + byte * 8, &word, 8);
    }
  }
}

namespace {

// Counts and sums by code (0, 1, 2, missing) into counts[] and sums[], from
// those of genotypes 0 and 1 and of the missing ones among `individuals`
// whose values add up to s_all; genotype 2's are the rest.
void store_tallies(uint64_t individuals, uint64_t c0, uint64_t c1, uint64_t c_missing,
                   int64_t s_all, int64_t s0, int64_t s1, int64_t s_missing, uint64_t* counts,
                   int64_t* sums) {
  counts[0] = c0;
  counts[1] = c1;
  // Genotype 2 has no plane of its own here. Of 10 individuals with 4, 3 and 1 in the other
  // classes, 2 remain. The classes must not overlap, or this unsigned difference could wrap.
  counts[2] = individuals - c0 - c1 - c_missing;
  counts[missing_genotype] = c_missing;
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s_all - s0 - s1 - s_missing;
  sums[missing_genotype] = s_missing;
}

// Counts and sums of values by code over individuals [first, last), the
// code of each from `code_of`; in registers, without a store indexed by
// the code, so that no sum waits on the one before.
template <typename code_function>
void tally_by_code(const uint32_t* first, const uint32_t* last, const int64_t* values,
                   code_function code_of, uint64_t* counts, int64_t* sums) {
  uint64_t c0 = 0, c1 = 0, c_missing = 0;
  int64_t s0 = 0, s1 = 0, s_missing = 0, s_all = 0;
  for (const uint32_t* at = first; at != last; ++at) {
    const uint8_t code = code_of(*at);
    const int64_t value = values[*at];
    s_all += value;
    c0 += code == 0;
    c1 += code == 1;
    c_missing += code == missing_genotype;
    s0 += code == 0 ? value : 0;
    s1 += code == 1 ? value : 0;
    s_missing += code == missing_genotype ? value : 0;
  }
  store_tallies(static_cast<uint64_t>(last - first), c0, c1, c_missing, s_all, s0, s1, s_missing,
                counts, sums);
}

}  // namespace

// tally_by_code() from the other SNP's planes, without a branch on the
// genotype: each missing individual counted and its value added under the
// other SNP's bits as masks.
void quant_sums::tally_by_bits(uint64_t snp, const int64_t* values,
                               const uint64_t* const* other_planes, const uint64_t* other_missing,
                               uint64_t* counts, int64_t* sums) const {
  uint64_t c0 = 0, c1 = 0, c_missing = 0;
  int64_t s0 = 0, s1 = 0, s_missing = 0, s_all = 0;
  // The list comes from `snp`, while the planes belong to the other SNP of the pair.
  const uint32_t* first = missing_.data() + missing_begin_[snp];
  const uint32_t* last = missing_.data() + missing_begin_[snp + 1];
  for (const uint32_t* at = first; at != last; ++at) {
    const uint64_t word = *at / bits_per_word * snp_lanes;
    const unsigned bit = *at % bits_per_word;
    const uint64_t is0 = (other_planes[0][word] >> bit) & 1;
    const uint64_t is1 = (other_planes[1][word] >> bit) & 1;
    const uint64_t is_missing = (other_missing[word] >> bit) & 1;
    const int64_t value = values[*at];
    c0 += is0;
    c1 += is1;
    c_missing += is_missing;
    // Added for every listed individual, whatever its genotype; store_tallies() needs the full sum
    // to work out genotype 2.
    s_all += value;
    s0 += value & -static_cast<int64_t>(is0);
    s1 += value & -static_cast<int64_t>(is1);
    s_missing += value & -static_cast<int64_t>(is_missing);
  }
  store_tallies(static_cast<uint64_t>(last - first), c0, c1, c_missing, s_all, s0, s1, s_missing,
                counts, sums);
}

// Over the individuals whose genotype at `snp` is missing: the other SNP's
// (its codes, or null and its planes) counts and sums of `values` by code,
// and where it is missing too the sum of squares (if `both_squares`).
void quant_sums::by_code_on_missing(uint64_t snp, const int64_t* values, const uint8_t* codes,
                                    const uint64_t* const* other_planes,
                                    const uint64_t* other_missing, uint64_t* counts, int64_t* sums,
                                    square_sum* both_squares) const {
  const uint32_t* first = missing_.data() + missing_begin_[snp];
  const uint32_t* last = missing_.data() + missing_begin_[snp + 1];
  const auto planes_code = [other_planes, other_missing](uint32_t individual) {
    return code_at(other_planes, other_missing, individual);
  };
  // Both routes give the same tallies. Codes cost one byte load per individual, the planes three
  // word loads and shifts.
  if (codes != nullptr) {
    tally_by_code(
        first, last, values, [codes](uint32_t individual) { return codes[individual]; }, counts,
        sums);
  } else {
    tally_by_bits(snp, values, other_planes, other_missing, counts, sums);
  }
  // Returns without writing *both_squares when no individual is missing at both SNPs, so the
  // caller must have set it to 0. It also spares most of the work of a second walk over the list.
  if (both_squares == nullptr || counts[missing_genotype] == 0) return;
  square_sum squares = 0;
  for (const uint32_t* at = first; at != last; ++at) {
    const uint8_t code = codes != nullptr ? codes[*at] : planes_code(*at);
    if (code == missing_genotype) squares += static_cast<square_sum>(values[*at]) * values[*at];
  }
  *both_squares = squares;
}

// A pair's cells from its four dot products (products[2 g + h], g and h
// in {0, 1}), the popcounts of the same cells and the two SNPs' totals less
// what the other's missing genotypes remove.
quant_cells quant_sums::assemble(uint64_t anchor, uint64_t partner, const int64_t* products,
                                 int weight, const uint8_t* anchor_codes,
                                 const uint8_t* partner_codes) const {
  const int64_t* values = values_[weight];
  const uint64_t* anchor_planes[2] = {plane(anchor, plane_genotype0),
                                      plane(anchor, plane_genotype1)};
  const uint64_t* partner_planes[2] = {plane(partner, plane_genotype0),
                                       plane(partner, plane_genotype1)};
  // Each SNP's individuals by code, where the other SNP is missing.
  uint64_t anchor_on_missing[genotype_codes + 1], partner_on_missing[genotype_codes + 1];
  int64_t anchor_sums_on_missing[genotype_codes + 1], partner_sums_on_missing[genotype_codes + 1];
  const uint64_t* anchor_missing = plane(anchor, plane_missing);
  const uint64_t* partner_missing = plane(partner, plane_missing);
  // The roles cross over: the partner's missing list is walked and the anchor's genotypes are
  // tallied on it. If 5 of the anchor's 100 individuals of genotype 0 are missing at the partner,
  // 95 are left, and with 40 and 30 in cells (0, 0) and (0, 1), cell (0, 2) must hold 25.
  by_code_on_missing(partner, values, anchor_codes, anchor_planes, anchor_missing,
                     anchor_on_missing, anchor_sums_on_missing, nullptr);
  square_sum both_missing_squares = 0;
  // An individual missing at both SNPs is in both lists, and its square is in both SNPs'
  // missing_squares. Those shared squares are the same from either side, so they are asked for in
  // this call only.
  by_code_on_missing(anchor, values, partner_codes, partner_planes, partner_missing,
                     partner_on_missing, partner_sums_on_missing, &both_missing_squares);
  // Refers to the local arrays above, so it must not be kept beyond this call.
  const on_missing corrections{anchor_on_missing, anchor_sums_on_missing, partner_on_missing,
                               partner_sums_on_missing, both_missing_squares};
  return complete_cells(anchor, partner, products, weight, corrections, nullptr);
}

// Returns by value what complete_cells_into() writes in place.
quant_cells quant_sums::complete_cells(uint64_t anchor, uint64_t partner, const int64_t* products,
                                       int weight, const on_missing& corrections,
                                       const uint64_t* counts) const {
  quant_cells cells;
  complete_cells_into(anchor, partner, products, weight, corrections, counts, cells);
  return cells;
}

}  // namespace pairscan
