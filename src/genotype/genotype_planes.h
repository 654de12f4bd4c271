// Bit-packed genotypes for the fast engines.
//
// For every SNP and each group (cases, controls) three bit planes over the
// group's individuals: genotype 0, genotype 1 and missing (genotype 2 is
// what is in none of them). Three bits per genotype in all.
//
// SNPs are stored in blocks of `snp_lanes` = 8 so that one 512-bit row holds
// the same 64-bit word of eight consecutive SNPs: a kernel ANDs a broadcast
// anchor word with a row and gets the eight partners' counts in eight lanes,
// with no horizontal sums. Within a block:
//   [group][plane][word][lane], group 0 = cases, 1 = controls,
//   plane 0 = genotype 0, 1 = genotype 1, 2 = missing.
// Bits past a group's last individual are 0 in every plane. SNP lanes past
// the last SNP are all 0 as well.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "genotype/genotype_sink.h"
#include "genotype/planes_view.h"

namespace pairscan {

class genotype_planes final : public genotype_sink {
 public:
  // The planes of `shape`, all zero; null when they do not fit in memory.
  static std::unique_ptr<genotype_planes> try_make(const matrix_shape& shape);

  void store_individual(uint64_t individual, const uint8_t* codes) override;
  void store_snp(uint64_t snp, const uint8_t* codes) override;
  bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                   uint64_t& stride) override;
  void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) override;
  const matrix_shape& sink_shape() const override { return shape_; }
  void finish_load() override;

  const planes_view& view() const { return view_; }
  const matrix_shape& shape() const { return shape_; }
  snp_genotype_counts snp_counts(uint64_t snp) const;

  // Genotype code of one individual (analysis order) at one SNP.
  uint8_t code(uint64_t individual, uint64_t snp) const;
  // The phenotype x genotype x genotype counts of two SNPs over the
  // individuals with both genotypes: counts[group][g1][g2].
  void joint_counts(uint64_t first_snp, uint64_t second_snp,
                    uint64_t counts[group_count][genotype_codes][genotype_codes]) const;

 private:
  explicit genotype_planes(const matrix_shape& shape);

  struct mapping {
    size_t bytes;
    void operator()(uint64_t* p) const;
  };
  uint64_t* plane_word(uint64_t snp, int group, int plane, uint64_t word) {
    return words_.get() + (snp / snp_lanes) * view_.block_words +
           (view_.group_offset[group] + plane * view_.group_words[group] + word) * snp_lanes +
           snp % snp_lanes;
  }
  // Stores one word of 64 individuals of a group from bit 0 (low) and bit 1
  // (high) of their codes; valid_bits marks the individuals that exist.
  void store_code_bits(uint64_t snp, int group, uint64_t word, uint64_t low, uint64_t high,
                       uint64_t valid_bits);
  // Moves the staged low/high code bits of one 64-individual word of a group
  // into the planes.
  void flush_stage(int group, uint64_t word, uint64_t valid_bits);

  matrix_shape shape_;
  planes_view view_;
  std::unique_ptr<uint64_t[], mapping> words_;
  std::vector<int32_t> counts_[group_count][plane_count];
  std::vector<uint8_t> block_missing_[group_count];
  // Row-wise loading: bit 0 and bit 1 of the codes of up to 64 individuals of
  // one group, as eight byte planes per SNP: byte plane j holds individuals
  // 8j ... 8j + 7 of the word, so that adding one individual is a byte-wise
  // OR over all SNPs, which the compiler vectorizes.
  static constexpr uint64_t stage_bytes = 8;
  std::vector<uint8_t> stage_low_[stage_bytes];
  std::vector<uint8_t> stage_high_[stage_bytes];
};

// Plane `plane_index` of `snp` in the second group, a quantitative trait's
// (every word snp_lanes apart).
inline const uint64_t* trait_plane(const genotype_planes& planes, uint64_t snp, int plane_index) {
  const planes_view& view = planes.view();
  return view.words + (snp / snp_lanes) * view.block_words +
         (view.group_offset[group_controls] + plane_index * view.group_words[group_controls]) *
             snp_lanes +
         snp % snp_lanes;
}

}  // namespace pairscan
