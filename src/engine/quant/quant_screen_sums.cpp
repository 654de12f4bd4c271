// The fast scan's screen sums (quant_sums::screen_block()) and the exact
// sums of the pairs it lets through (quant_sums::exact_pairs()), both from
// the byte kernel: with q = 2^shift u + r (stats/quantitative_trait.h),
// every pair's cells of u as the signed bytes u where the anchor has
// genotype g against bytes 0 and 1 where the partner has genotype h; then,
// for the few pairs the screen passes or the sample needs, the cells of r
// as its four balanced base-256 digits (rows shared by every pair) against
// the bytes of the pair's cells [A = g][B = h]. Every sum is an exact
// integer, so the exact cells are block()'s and literal()'s to the bit.
#include <algorithm>
#include <cstring>

#include "engine/quant/quant_sums.h"

namespace pairscan {

namespace {

constexpr uint64_t chunk_bytes = quant_byte_chunk_individuals;
constexpr uint64_t chunk_words = chunk_bytes / bits_per_word;
constexpr uint64_t vector_bytes = 32;

// A 32-byte aligned view of `bytes` elements of v (resized to hold them).
template <typename T>
T* aligned_bytes(std::vector<T>& v, uint64_t bytes) {
  v.assign(bytes + vector_bytes, 0);
  T* p = v.data();
  while (reinterpret_cast<uintptr_t>(p) % vector_bytes != 0) ++p;
  return p;
}

}  // namespace

void quant_byte_dot_portable(const int8_t* const* left, const uint8_t* right, uint64_t partners,
                             uint64_t length, int32_t* out) {
  for (uint64_t p = 0; p < partners; ++p) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 2; ++k) {
        const uint8_t* row = right + (2 * p + k) * length;
        int32_t sum = 0;
        for (uint64_t i = 0; i < length; ++i) sum += left[j][i] * row[i];
        out[(p * 4 + j) * 2 + k] += sum;
      }
    }
  }
}

void quant_byte_panel_portable(const uint64_t* plane_words, uint64_t first_word, uint64_t words,
                               uint64_t row_words, const int8_t* weights, uint8_t* row) {
  static const uint64_t* const expand = bit_bytes_table();
  for (uint64_t w = 0; w < row_words; ++w) {
    const uint64_t word_index = first_word + w;
    const uint64_t word = word_index < words ? plane_words[word_index * snp_lanes] : 0;
    for (uint64_t byte = 0; byte < 8; ++byte) {
      uint64_t bytes = expand[(word >> (8 * byte)) & 0xff];
      const uint64_t at = w * bits_per_word + byte * 8;
      if (weights != nullptr) {
        // 0 or 1 a byte, times 0xff without a carry: a mask of the weights.
        uint64_t values;
        std::memcpy(&values, weights + at, 8);
        bytes = (bytes * 0xff) & values;
      }
      std::memcpy(row + at, &bytes, 8);
    }
  }
}

void quant_sums::fill_byte_panels(uint64_t snp_begin, uint64_t snp_end, uint64_t chunk,
                                  const int8_t* weights, uint8_t* panel) const {
  const uint64_t first_word = chunk * chunk_words;
  const int8_t* chunk_weights = weights != nullptr ? weights + chunk * chunk_bytes : nullptr;
  for (uint64_t snp = snp_begin; snp < snp_end; ++snp) {
    for (int g = 0; g < 2; ++g) {
      byte_panel_(plane(snp, g == 0 ? plane_genotype0 : plane_genotype1), first_word, words_,
                  chunk_words, chunk_weights, panel + ((snp - snp_begin) * 2 + g) * chunk_bytes);
    }
  }
}

void quant_sums::tally_block(uint64_t snp, uint64_t snp_begin, uint64_t snp_end,
                             int64_t* out) const {
  const uint32_t* individuals = missing_.data() + missing_begin_[snp];
  const uint64_t count = missing_begin_[snp + 1] - missing_begin_[snp];
  const int64_t* values = values_[weight_screen];
  // Groups of quant_tally_lanes SNPs side by side in their plane words
  // (every lane of a word exists, past the last SNP too).
  for (uint64_t group = snp_begin / quant_tally_lanes * quant_tally_lanes; group < snp_end;
       group += quant_tally_lanes) {
    const uint64_t* planes[3] = {plane(group, plane_genotype0), plane(group, plane_genotype1),
                                 plane(group, plane_missing)};
    int64_t tallies[quant_tally_lanes * quant_tally_fields];
    tally_(individuals, count, values, planes, tallies);
    for (uint64_t lane = 0; lane < quant_tally_lanes; ++lane) {
      const uint64_t at = group + lane;
      if (at < snp_begin || at >= snp_end) continue;
      std::memcpy(out + (at - snp_begin) * quant_tally_fields, tallies + lane * quant_tally_fields,
                  sizeof(int64_t) * quant_tally_fields);
    }
  }
}

void quant_sums::count_block(uint64_t anchor, uint64_t partner_begin, uint64_t partner_end,
                             std::vector<uint64_t>& out) const {
  out.resize((partner_end - partner_begin) * 4);
  const uint64_t* anchor_planes[2] = {plane(anchor, plane_genotype0),
                                      plane(anchor, plane_genotype1)};
  for (uint64_t group = partner_begin / quant_count_lanes * quant_count_lanes; group < partner_end;
       group += quant_count_lanes) {
    const uint64_t* partner_planes[2] = {plane(group, plane_genotype0),
                                         plane(group, plane_genotype1)};
    uint64_t counts[quant_count_lanes * 4];
    lane_count_(anchor_planes, partner_planes, words_, counts);
    for (uint64_t lane = 0; lane < quant_count_lanes; ++lane) {
      const uint64_t at = group + lane;
      if (at < partner_begin || at >= partner_end) continue;
      std::memcpy(out.data() + (at - partner_begin) * 4, counts + lane * 4, sizeof counts[0] * 4);
    }
  }
}

void quant_sums::tally_codes(uint64_t snp, const int64_t* tally, uint64_t* counts,
                             int64_t* sums) const {
  const snp_totals& totals = totals_[snp];
  counts[0] = static_cast<uint64_t>(tally[0]);
  counts[1] = static_cast<uint64_t>(tally[1]);
  counts[missing_genotype] = static_cast<uint64_t>(tally[2]);
  counts[2] = totals.counts[missing_genotype] - counts[0] - counts[1] - counts[missing_genotype];
  sums[0] = tally[3];
  sums[1] = tally[4];
  sums[missing_genotype] = tally[5];
  sums[2] =
      totals.sums[weight_screen][missing_genotype] - sums[0] - sums[1] - sums[missing_genotype];
}

void quant_sums::screen_block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                              uint64_t partner_end, scratch& work, quant_cells* out) const {
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  if (anchors == 0 || partners == 0) return;
  const uint64_t anchor_rows = (anchors + 1) / 2 * 2;
  // Rows of an odd last anchor's missing partner stay 0.
  int8_t* left = aligned_bytes(work.screen_left, anchor_rows * 2 * chunk_bytes);
  uint8_t* right = aligned_bytes(work.partner_bytes, partners * 2 * chunk_bytes);
  constexpr uint64_t pair_products = 8;  // two anchors' four cells
  work.screen_products.assign(anchor_rows / 2 * partners * pair_products, 0);
  const uint64_t chunks = (individuals_ + chunk_bytes - 1) / chunk_bytes;
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    fill_byte_panels(anchor_begin, anchor_end, chunk, screen_bytes_.data(),
                     reinterpret_cast<uint8_t*>(left));
    fill_byte_panels(partner_begin, partner_end, chunk, nullptr, right);
    for (uint64_t a = 0; a < anchor_rows; a += 2) {
      const int8_t* rows[4];
      for (int j = 0; j < 4; ++j) rows[j] = left + (a * 2 + j) * chunk_bytes;
      byte_kernel_(rows, right, partners, chunk_bytes,
                   work.screen_products.data() + a / 2 * partners * pair_products);
    }
  }
  // The missing genotypes' corrections: each anchor's codes over each
  // partner's missing individuals, then each partner's over each anchor's,
  // quant_tally_lanes SNPs at a time.
  constexpr int fields = quant_tally_fields;
  work.anchor_tallies.resize(partners * anchors * fields);
  work.partner_tallies.resize(partners * fields);
  for (uint64_t b = 0; b < partners; ++b) {
    tally_block(partner_begin + b, anchor_begin, anchor_end,
                work.anchor_tallies.data() + b * anchors * fields);
  }
  for (uint64_t a = 0; a < anchors; ++a) {
    tally_block(anchor_begin + a, partner_begin, partner_end, work.partner_tallies.data());
    count_block(anchor_begin + a, partner_begin, partner_end, work.partner_counts);
    for (uint64_t b = 0; b < partners; ++b) {
      // Anchor a is rows 2 (a % 2) and 2 (a % 2) + 1 of its pair's kernel.
      const int32_t* cells =
          work.screen_products.data() + (a / 2 * partners + b) * pair_products + (a % 2) * 4;
      const int64_t products[4] = {cells[0], cells[1], cells[2], cells[3]};
      uint64_t anchor_counts[genotype_codes + 1], partner_counts[genotype_codes + 1];
      int64_t anchor_sums[genotype_codes + 1], partner_sums[genotype_codes + 1];
      tally_codes(partner_begin + b, work.anchor_tallies.data() + (b * anchors + a) * fields,
                  anchor_counts, anchor_sums);
      const int64_t* partner_tally = work.partner_tallies.data() + b * fields;
      tally_codes(anchor_begin + a, partner_tally, partner_counts, partner_sums);
      const on_missing corrections{anchor_counts, anchor_sums, partner_counts, partner_sums,
                                   partner_tally[6]};
      complete_cells_into(anchor_begin + a, partner_begin + b, products, weight_screen, corrections,
                          work.partner_counts.data() + b * 4, out[a * partners + b]);
    }
  }
}

void quant_sums::exact_pairs(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                             uint64_t partner_end, const uint32_t* pairs, uint64_t count,
                             scratch& work, quant_cells* out) const {
  if (count == 0) return;
  const uint64_t anchors = anchor_end - anchor_begin;
  const uint64_t partners = partner_end - partner_begin;
  uint8_t* anchor_rows = aligned_bytes(work.anchor_bytes, anchors * 2 * chunk_bytes);
  uint8_t* partner_rows = aligned_bytes(work.partner_bytes, partners * 2 * chunk_bytes);
  // A pair's four cells as two partners' two rows: (g, 0), (g, 1) for g = 0, 1.
  uint8_t* cell_rows = aligned_bytes(work.cell_bytes, 4 * chunk_bytes);
  // The four digits are the kernel's four left rows.
  static_assert(rest_digits == 4, "one kernel call takes the four digits");
  constexpr uint64_t listed_products = 16;
  work.rest_products.assign(count * listed_products, 0);
  const uint64_t chunks = (individuals_ + chunk_bytes - 1) / chunk_bytes;
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    fill_byte_panels(anchor_begin, anchor_end, chunk, nullptr, anchor_rows);
    fill_byte_panels(partner_begin, partner_end, chunk, nullptr, partner_rows);
    const int8_t* digits[rest_digits];
    for (int k = 0; k < rest_digits; ++k) digits[k] = digit_bytes_[k].data() + chunk * chunk_bytes;
    for (uint64_t listed = 0; listed < count; ++listed) {
      const uint64_t a = pairs[listed] / partners, b = pairs[listed] % partners;
      for (int g = 0; g < 2; ++g) {
        for (int h = 0; h < 2; ++h) {
          const uint8_t* first = anchor_rows + (a * 2 + g) * chunk_bytes;
          const uint8_t* second = partner_rows + (b * 2 + h) * chunk_bytes;
          uint8_t* cell = cell_rows + (2 * g + h) * chunk_bytes;
          for (uint64_t i = 0; i < chunk_bytes; ++i) cell[i] = first[i] & second[i];
        }
      }
      byte_kernel_(digits, cell_rows, 2, chunk_bytes,
                   work.rest_products.data() + listed * listed_products);
    }
  }
  const int64_t scale = int64_t{1} << split_->shift;
  for (uint64_t listed = 0; listed < count; ++listed) {
    const uint64_t a = pairs[listed] / partners, b = pairs[listed] % partners;
    const int32_t* screen = work.screen_products.data() + (a / 2 * partners + b) * 8 + (a % 2) * 4;
    const int32_t* rest = work.rest_products.data() + listed * listed_products;
    int64_t products[4];
    for (int g = 0; g < 2; ++g) {
      for (int h = 0; h < 2; ++h) {
        // Digit k of cell (g, h): the kernel's partner g, row k, column h.
        int64_t r = 0;
        for (int k = rest_digits - 1; k >= 0; --k) r = r * 256 + rest[(g * 4 + k) * 2 + h];
        products[2 * g + h] = scale * screen[2 * g + h] + r;
      }
    }
    out[listed] =
        assemble(anchor_begin + a, partner_begin + b, products, weight_trait, nullptr, nullptr);
  }
}

}  // namespace pairscan
