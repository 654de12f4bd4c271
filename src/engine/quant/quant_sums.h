// The sufficient statistics of a quantitative trait's tests
// (stats/linear_tests.h) from the bit-packed genotypes: per pair the nine
// joint genotype cells' counts and sums of the quantised trait q, and the
// sum of q^2 over the pair's individuals. Every sum is an exact integer, so
// the literal form (one individual after another) and the fast form below
// give the same values, and every statistic the same bits.
//
// The fast form takes a block of anchors by a block of partners at a time.
// The four cells of genotypes 0 and 1 at both SNPs are dot products over
// the individuals, sum of q_i [A_i = g] [B_i = h], formed as double
// products of integer-valued panels (exact: every partial sum is an
// integer below 2^53), and their counts as popcounts of plane ANDs; the
// cells of genotype 2 follow from each SNP's totals, less what the other
// SNP's missing genotypes remove, counted one individual at a time.
//
// The fast scan without covariates takes the screen's form instead
// (screen_block(), exact_pairs(): engine/quant/quant_screen_sums.cpp):
// the same cells in bytes, of the trait's 8-bit split first.
//
// A quantitative trait's individuals are all in the planes' second group
// (genotype/genotype_codes.h), in analysis order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/quant_cell_source.h"
#include "genotype/genotype_planes.h"
#include "stats/quant_cell_margins.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"

namespace pairscan {

// The dot products of one chunk of individuals: two anchors' rows (q where
// the anchor has genotype 0, q where 1: left[0 ... 3], anchor by anchor)
// against each of `partners` partners' rows (1 where genotype 0, 1 where 1:
// partner p's at right + 2 p length and right + (2 p + 1) length), each
// `length` doubles (a multiple of 4, 32-byte aligned). Adds lane l of
// left[j] . partner p's row k to out[((p * 4 + j) * 2 + k) * 4 + l]: four
// partial sums, added up only at the end.
constexpr uint64_t quant_dot_lanes = 4;
using quant_dot_kernel = void (*)(const double* const* left, const double* right, uint64_t partners,
                                  uint64_t length, double* out);
// The counts of the same four cells: popcounts of anchor[g] & partner[h]
// over `words` plane words `stride` apart, into counts[2 g + h].
using quant_count_kernel = void (*)(const uint64_t* const* anchor, const uint64_t* const* partner,
                                    uint64_t words, uint64_t stride, uint64_t* counts);
// The sums of a pair's four cells over one chunk of individuals, by
// walking the individuals in each: for anchor row g and partner row h (bit
// rows of `words` words, each row the individuals of one genotype), adds
// the value rows of the individuals in both (`stride` doubles each, a
// multiple of 4; individual t of the chunk at values + t * stride, 32-byte
// aligned) to out[(2 g + h) * stride ...]. The values are integers below
// 2^30 in size, so the sums are exact in any order.
using quant_cell_sum_kernel = void (*)(const uint64_t* const* anchor,
                                       const uint64_t* const* partner, uint64_t words,
                                       const double* values, uint64_t stride, double* out);
// The screen's kernel (and its exact rest's): the same products in bytes.
// Two anchors' rows of signed bytes (left[0 ... 3]) against each of
// `partners` partners' rows of bytes 0 and 1 (partner p's row k at
// right + (2 p + k) length), `length` bytes (a multiple of 32, 32-byte
// aligned); adds left[j] . partner p's row k to out[(p * 4 + j) * 2 + k].
// Exact: every partial sum is an integer of at most 2^22 x 128 in size.
using quant_byte_kernel = void (*)(const int8_t* const* left, const uint8_t* right,
                                   uint64_t partners, uint64_t length, int32_t* out);
void quant_byte_dot_portable(const int8_t* const* left, const uint8_t* right, uint64_t partners,
                             uint64_t length, int32_t* out);
void quant_dot_portable(const double* const* left, const double* right, uint64_t partners,
                        uint64_t length, double* out);
void quant_cell_sums_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                              uint64_t words, const double* values, uint64_t stride, double* out);
void quant_count_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                          uint64_t words, uint64_t stride, uint64_t* counts);
#if defined(PAIRSCAN_X86_KERNELS)
void quant_dot_avx2(const double* const* left, const double* right, uint64_t partners,
                    uint64_t length, double* out);
void quant_cell_sums_avx2(const uint64_t* const* anchor, const uint64_t* const* partner,
                          uint64_t words, const double* values, uint64_t stride, double* out);
void quant_count_avx2(const uint64_t* const* anchor, const uint64_t* const* partner, uint64_t words,
                      uint64_t stride, uint64_t* counts);
void quant_byte_dot_avx2(const int8_t* const* left, const uint8_t* right, uint64_t partners,
                         uint64_t length, int32_t* out);
#endif

// The screen's tallies of the missing genotypes: over individuals[0 ...
// count) (one SNP's missing ones), for each of quant_tally_lanes SNPs whose
// plane words lie side by side (planes[k] + word * snp_lanes + lane; k:
// genotype 0, genotype 1, missing), the counts where the SNP has genotype
// 0, 1 and is missing, the sums of `values` there, and the sum of their
// squares where it is missing: out[lane * quant_tally_fields + field].
// Every lane of a plane group: quant_tally_lanes is snp_lanes. The values
// are the split's u (|u| <= 127, stats/quantitative_trait.h), the count at
// most quantitative_individuals_limit: a count and a sum of u fit one
// 64-bit integer (the sum times 2^32 plus the count), as the AVX2 form adds
// them.
constexpr uint64_t quant_tally_lanes = 8;
constexpr int quant_tally_fields = 7;
using quant_tally_kernel = void (*)(const uint32_t* individuals, uint64_t count,
                                    const int64_t* values, const uint64_t* const* planes,
                                    int64_t* out);
void quant_tally_portable(const uint32_t* individuals, uint64_t count, const int64_t* values,
                          const uint64_t* const* planes, int64_t* out);
#if defined(PAIRSCAN_X86_KERNELS)
void quant_tally_avx2(const uint32_t* individuals, uint64_t count, const int64_t* values,
                      const uint64_t* const* planes, int64_t* out);
#endif

// The four cells' counts (quant_lane_count_kernel) of quant_count_lanes partners at a time.
constexpr uint64_t quant_count_lanes = 4;
// The same counts of one anchor against quant_count_lanes partners whose
// plane words lie side by side (partner[h] + word * snp_lanes + lane):
// counts[lane * 4 + 2 g + h].
using quant_lane_count_kernel = void (*)(const uint64_t* const* anchor,
                                         const uint64_t* const* partner, uint64_t words,
                                         uint64_t* counts);
void quant_lane_count_portable(const uint64_t* const* anchor, const uint64_t* const* partner,
                               uint64_t words, uint64_t* counts);
#if defined(PAIRSCAN_X86_KERNELS)
void quant_lane_count_avx2(const uint64_t* const* anchor, const uint64_t* const* partner,
                           uint64_t words, uint64_t* counts);
#endif

// The screen's byte panels: `row_words` plane words from `first_word` on
// (each snp_lanes words after the last; those from word `words` on taken as
// 0), bit t of word w as byte 64 w + t of `row`: 1 where the bit is set, or,
// with `weights`, the weight weights[64 w + t] there; 0 elsewhere.
using quant_byte_panel_kernel = void (*)(const uint64_t* plane_words, uint64_t first_word,
                                         uint64_t words, uint64_t row_words, const int8_t* weights,
                                         uint8_t* row);
void quant_byte_panel_portable(const uint64_t* plane_words, uint64_t first_word, uint64_t words,
                               uint64_t row_words, const int8_t* weights, uint8_t* row);
#if defined(PAIRSCAN_X86_KERNELS)
void quant_byte_panel_avx2(const uint64_t* plane_words, uint64_t first_word, uint64_t words,
                           uint64_t row_words, const int8_t* weights, uint8_t* row);
#endif

struct quant_dot_choice {
  const char* name;
  quant_dot_kernel kernel;
  quant_count_kernel count;
  quant_cell_sum_kernel cell_sums;
  quant_byte_kernel bytes;
  quant_tally_kernel tally;
  quant_lane_count_kernel lane_count;
  quant_byte_panel_kernel byte_panel;
};
// The fastest kernel this processor runs; then every other, portable last.
std::vector<quant_dot_choice> supported_quant_dots();
const quant_dot_choice& best_quant_dot();

// Individuals per chunk of the panels: six rows of a chunk (1.5 KiB each)
// stay in the first-level cache while a block's panels (64 SNPs x 2 rows
// x 128 doubles = 128 KiB each side) stay in the second.
constexpr uint64_t quant_chunk_individuals = 128;
// The screen's chunk: a block's byte panels (64 SNPs x 2 rows x 1,024
// bytes = 128 KiB each side) in the second-level cache.
constexpr uint64_t quant_byte_chunk_individuals = 1024;

// Bit t of a byte as byte t of a word (0 or 1), for every byte.
const uint64_t* bit_bytes_table();
// Bits [64 first_word, 64 (first_word + row_words)) of a plane of `words`
// words (those past its end 0) as doubles 0.0 and 1.0: row[0 ... 64 row_words).
void indicator_row(const uint64_t* plane_words, uint64_t words, uint64_t first_word,
                   uint64_t row_words, double* row);

class quant_sums {
 public:
  // Of the planes' SNPs and `trait` (one value per individual of the
  // planes). Both must outlive this.
  // `dense_codes_up_to`: the most individuals for which a block spreads its
  // SNPs' codes a byte per individual (more read them from the planes).
  // `split`: the trait's split for the screen (screen_block(),
  // exact_pairs()), or null; it too must outlive this.
  quant_sums(const genotype_planes& planes, const quantised_trait& trait,
             const quant_dot_choice& kernel = best_quant_dot(),
             uint64_t dense_codes_up_to = dense_code_individuals,
             const trait_split* split = nullptr);

  // One pair, individual by individual: the reference.
  quant_cells literal(uint64_t first_snp, uint64_t second_snp) const;
  // One SNP's cells (from its totals).
  quant_snp_cells snp(uint64_t snp) const;

  // Scratch of one thread for block().
  struct scratch {
    std::vector<double> left, right, products;
    // The block's SNPs' codes, a byte per individual, for the corrections
    // of the missing genotypes (blocks of up to dense_code_individuals).
    std::vector<uint8_t> codes;
    // The screen's byte panels (u where an anchor has genotype 0 and 1; 0 and
    // 1 bytes of each SNP's genotype 0 and 1; a listed pair's four cells) and
    // products (per anchor pair and partner eight, as quant_byte_kernel's
    // out; per listed pair sixteen, 2 (2 genotype + digit) + genotype).
    std::vector<int8_t> screen_left;
    std::vector<uint8_t> anchor_bytes, partner_bytes, cell_bytes;
    std::vector<int32_t> screen_products, rest_products;
    // The screen's tallies of the missing genotypes: per partner, each
    // anchor's over the partner's missing individuals; of one anchor, each
    // partner's over the anchor's.
    std::vector<int64_t> anchor_tallies, partner_tallies;
    std::vector<uint64_t> partner_counts;  // of one anchor, per partner its four cells'.
  };
  static constexpr uint64_t dense_code_individuals = uint64_t{1} << 16;
  // The cells of every pair of anchors [anchor_begin, anchor_end) by
  // partners [partner_begin, partner_end) (each at most quant_block_side):
  // out[(anchor - anchor_begin) * (partner_end - partner_begin) + partner -
  // partner_begin]. Any pair, tested or not.
  void block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
             uint64_t partner_end, scratch& work, quant_cells* out) const;
  // The same block's cells of the split's u in place of q (for
  // screen_f_bound(), stats/linear_tests.h), from the byte kernel: exact
  // counts, exact sums of u and of u^2.
  void screen_block(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                    uint64_t partner_end, scratch& work, quant_cells* out) const;
  // With the split, after screen_block() of the same block with the same
  // scratch: the exact cells of its pairs pairs[0 ... count) (indices as
  // block()'s out) into out[0 ... count), as block() gives them: 2^shift
  // times the screen's sums of u plus the rest's, digit by digit from the
  // byte kernel.
  void exact_pairs(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                   uint64_t partner_end, const uint32_t* pairs, uint64_t count, scratch& work,
                   quant_cells* out) const;

 private:
  // Per SNP, over every individual: counts and sums of q by code (0, 1, 2,
  // missing), and the individuals whose genotype is missing.
  // The weights summed: q, and the split's u.
  static constexpr int weight_trait = 0;
  static constexpr int weight_screen = 1;
  struct snp_totals {
    uint64_t counts[genotype_codes + 1] = {};
    int64_t sums[2][genotype_codes + 1] = {};  // per weight
    square_sum missing_squares[2] = {};
  };
  const uint64_t* plane(uint64_t snp, int plane_index) const;
  void fill_panels(uint64_t snp_begin, uint64_t snp_end, uint64_t chunk, bool weighted,
                   double* panel) const;
  // The codes of one SNP, a byte per individual (rounded up to whole words).
  void fill_codes(uint64_t snp, uint8_t* codes) const;
  // `anchor_codes` and `partner_codes`: the SNPs' codes from fill_codes(),
  // or null to read them from the planes.
  quant_cells assemble(uint64_t anchor, uint64_t partner, const int64_t* products, int weight,
                       const uint8_t* anchor_codes, const uint8_t* partner_codes) const;
  // What the other SNP's missing genotypes remove from each SNP's totals:
  // by code, its individuals where the other is missing (anchor_: the
  // anchor's, over the partner's missing), and the squares where both are.
  struct on_missing {
    const uint64_t* anchor_counts;
    const int64_t* anchor_sums;
    const uint64_t* partner_counts;
    const int64_t* partner_sums;
    square_sum both_squares;
  };
  // `counts`: the four cells' counts as products, or null to popcount them.
  quant_cells complete_cells(uint64_t anchor, uint64_t partner, const int64_t* products, int weight,
                             const on_missing& corrections, const uint64_t* counts) const;
  // The same into `cells`, every field of it written (no zeroing first).
  void complete_cells_into(uint64_t anchor, uint64_t partner, const int64_t* products, int weight,
                           const on_missing& corrections, const uint64_t* counts,
                           quant_cells& cells) const;
  // The screen's tallies (quant_tally_kernel) of SNPs [snp_begin, snp_end)
  // over the missing individuals of `snp`: out[(s - snp_begin) *
  // quant_tally_fields + field].
  void tally_block(uint64_t snp, uint64_t snp_begin, uint64_t snp_end, int64_t* out) const;
  // The four cells' counts of `anchor` with each of partners [partner_begin,
  // partner_end), quant_count_lanes at a time: out[(b - partner_begin) * 4 +
  // cell].
  void count_block(uint64_t anchor, uint64_t partner_begin, uint64_t partner_end,
                   std::vector<uint64_t>& out) const;
  // A tally's on_missing side: counts and sums by code (2 from the SNP's
  // missing totals).
  void tally_codes(uint64_t snp, const int64_t* tally, uint64_t* counts, int64_t* sums) const;
  void by_code_on_missing(uint64_t snp, const int64_t* values, const uint8_t* codes,
                          const uint64_t* const* other_planes, const uint64_t* other_missing,
                          uint64_t* counts, int64_t* sums, square_sum* both_squares) const;
  void tally_by_bits(uint64_t snp, const int64_t* values, const uint64_t* const* other_planes,
                     const uint64_t* other_missing, uint64_t* counts, int64_t* sums) const;
  // The block's SNPs' codes into work.codes where they fit; whether they do.
  bool fill_block_codes(uint64_t anchor_begin, uint64_t anchor_end, uint64_t partner_begin,
                        uint64_t partner_end, scratch& work) const;
  // Rows (snp - snp_begin) * 2 + g of `panel`, a byte chunk each, for
  // g = 0, 1: [code = g] as 0 or 1, or, with `weights` (whole rows), the
  // weight where code = g and 0 elsewhere.
  void fill_byte_panels(uint64_t snp_begin, uint64_t snp_end, uint64_t chunk, const int8_t* weights,
                        uint8_t* panel) const;

  const genotype_planes& planes_;
  const quantised_trait& trait_;
  const trait_split* split_;
  std::vector<int8_t> screen_bytes_;  // u, padded with 0 to whole byte chunks
  std::vector<int8_t> digit_bytes_[rest_digits];
  const int64_t* values_[2] = {};
  square_sum total_squares_[2] = {};
  quant_dot_kernel kernel_;
  quant_count_kernel count_;
  quant_byte_kernel byte_kernel_;
  quant_tally_kernel tally_;
  quant_lane_count_kernel lane_count_;
  quant_byte_panel_kernel byte_panel_;
  uint64_t dense_codes_up_to_;
  uint64_t individuals_;
  uint64_t words_;
  std::vector<snp_totals> totals_;
  std::vector<uint64_t> missing_begin_;  // per SNP, into missing_
  std::vector<uint32_t> missing_;
};

// Inline: the screen calls it for every pair.
inline void quant_sums::complete_cells_into(uint64_t anchor, uint64_t partner,
                                            const int64_t* products, int weight,
                                            const on_missing& corrections, const uint64_t* counts,
                                            quant_cells& cells) const {
  uint64_t popcounts[4];
  if (counts == nullptr) {
    const uint64_t* anchor_planes[2] = {plane(anchor, plane_genotype0),
                                        plane(anchor, plane_genotype1)};
    const uint64_t* partner_planes[2] = {plane(partner, plane_genotype0),
                                         plane(partner, plane_genotype1)};
    count_(anchor_planes, partner_planes, words_, snp_lanes, popcounts);
    counts = popcounts;
  }
  const uint64_t* anchor_on_missing = corrections.anchor_counts;
  const int64_t* anchor_sums_on_missing = corrections.anchor_sums;
  const uint64_t* partner_on_missing = corrections.partner_counts;
  const int64_t* partner_sums_on_missing = corrections.partner_sums;
  const snp_totals& first = totals_[anchor];
  const snp_totals& second = totals_[partner];
  // Row g: the anchor's genotype g where the partner has one; column h
  // likewise.
  quant_margins margins;
  for (int g = 0; g < genotype_codes; ++g) {
    margins.row_counts[g] = first.counts[g] - anchor_on_missing[g];
    margins.row_sums[g] = first.sums[weight][g] - anchor_sums_on_missing[g];
    margins.column_counts[g] = second.counts[g] - partner_on_missing[g];
    margins.column_sums[g] = second.sums[weight][g] - partner_sums_on_missing[g];
  }
  complete_quant_cells(counts, products, margins,
                       total_squares_[weight] - first.missing_squares[weight] -
                           second.missing_squares[weight] + corrections.both_squares,
                       cells);
}

}  // namespace pairscan
