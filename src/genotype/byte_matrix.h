// The genotype matrix as the literal engines hold it: one code byte per
// individual and SNP, individual-major (row r, SNP s at r * snps + s), case
// rows first.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/genotype_sink.h"

namespace pairscan {

class byte_matrix final : public genotype_sink {
 public:
  // False if the memory cannot be had.
  bool allocate(const matrix_shape& shape);

  void store_individual(uint64_t individual, const uint8_t* codes) override;
  void store_snp(uint64_t snp, const uint8_t* codes) override;
  const matrix_shape& sink_shape() const override { return shape_; }
  void finish_load() override {}

  snp_genotype_counts snp_counts(uint64_t snp) const;
  const matrix_shape& shape() const { return shape_; }
  const uint8_t* data() const { return codes_.data(); }
  uint64_t size() const { return codes_.size(); }

 private:
  matrix_shape shape_;
  std::vector<uint8_t> codes_;
};

}  // namespace pairscan
