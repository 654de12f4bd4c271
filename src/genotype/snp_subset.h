// The SNPs one process holds of a scan shared among many: sorted, disjoint
// ranges of the whole matrix's SNP indices. A store of a subset keeps them
// one after the other under local indices, each range starting on a whole
// block of snp_lanes SNPs, so that a range of partners in one held range is
// a run of whole blocks of the store, as in a store of every SNP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "genotype/genotype_sink.h"
#include "genotype/planes_view.h"

namespace pairscan {

struct snp_range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

class snp_subset {
 public:
  snp_subset() = default;
  // Every SNP of `snps`.
  static snp_subset all(uint64_t snps);
  // The union of `ranges` (any order, overlapping or not), each widened to
  // start on a multiple of snp_lanes, within [0, snps).
  static snp_subset of_ranges(std::vector<snp_range> ranges, uint64_t snps);

  const std::vector<snp_range>& ranges() const { return ranges_; }
  // SNPs of the whole matrix.
  uint64_t snps() const { return snps_; }
  // Held SNPs, and the local indices the store needs (each range padded to
  // whole blocks).
  uint64_t held() const;
  uint64_t local_snps() const { return local_snps_; }
  // The local index of held SNP `snp`, or none() if it is not held.
  uint64_t local(uint64_t snp) const;
  // The SNP of local index `index`, or none() for a padding slot.
  uint64_t global(uint64_t index) const;
  // Whether it holds every SNP of the matrix.
  bool is_all() const {
    return snps_ == 0 || (ranges_.size() == 1 && ranges_[0].begin == 0 && ranges_[0].end == snps_);
  }
  // Whether every SNP of [begin, end) is held, in one range.
  bool holds(uint64_t begin, uint64_t end) const;
  static constexpr uint64_t none() { return ~uint64_t{0}; }

 private:
  // The range holding `snp`, or ranges_.size().
  size_t range_of(uint64_t snp) const;

  uint64_t snps_ = 0;
  std::vector<snp_range> ranges_;
  std::vector<uint64_t> local_begin_;  // per range
  uint64_t local_snps_ = 0;
};

// A loader's sink for the whole matrix in front of a store of a subset:
// the held SNPs go on under their local indices, the others are dropped.
// Padding slots of the store hold genotype 0 and are never read as pairs.
class subset_sink final : public genotype_sink {
 public:
  // `shape`: the whole matrix; `inner` has the subset's local shape.
  subset_sink(genotype_sink& inner, const snp_subset& subset, const matrix_shape& shape);

  void store_individual(uint64_t individual, const uint8_t* codes) override;
  void store_snp(uint64_t snp, const uint8_t* codes) override;
  void store_snp_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                        const uint64_t counts[group_count][plane_count]) override;
  bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                   uint64_t& stride) override;
  void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) override;
  void finish_load() override { inner_.finish_load(); }

 protected:
  const matrix_shape& sink_shape() const override { return shape_; }

 private:
  genotype_sink& inner_;
  const snp_subset& subset_;
  matrix_shape shape_;
  std::vector<uint8_t> row_;  // one individual's local codes
  std::vector<uint64_t> scratch_[group_count][plane_count];
};

// The local shape of a store of `subset` of a matrix of `shape`.
matrix_shape subset_shape(const matrix_shape& shape, const snp_subset& subset);

}  // namespace pairscan
