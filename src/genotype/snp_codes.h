// Every SNP's genotype codes, two bits each, copied as the loader hands the
// genotypes to an engine's own sink: what a case/control scan with
// covariates refits its screened pairs from, individual by individual,
// whichever engine (CPU, GPU, the ranks of an MPI job) counted the scan.
// The loader's direct writes into the engine's planes are kept: the codes
// are read back from the planes once each SNP's are written.
#pragma once

#include <cstdint>
#include <vector>

#include "genotype/genotype_sink.h"

namespace pairscan {

class snp_codes final : public genotype_sink {
 public:
  // Forwards everything to `inner` (which must outlive this); `shape` the
  // whole matrix's. Takes (individuals + 3) / 4 bytes per SNP.
  snp_codes(const matrix_shape& shape, genotype_sink& inner);

  void store_individual(uint64_t individual, const uint8_t* codes) override;
  void store_snp(uint64_t snp, const uint8_t* codes) override;
  void store_snp_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                        const uint64_t counts[group_count][plane_count]) override;
  bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                   uint64_t& stride) override;
  void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]) override;
  void finish_load() override;

  // The codes of `snp` (0, 1, 2; 3 missing), one per individual in
  // analysis order, into `codes`. Thread-safe after the load.
  void codes_of(uint64_t snp, uint8_t* codes) const;

 protected:
  const matrix_shape& sink_shape() const override { return shape_; }

 private:
  void set(uint64_t individual, uint64_t snp, uint8_t code);
  // The codes of one SNP from planes laid out as store_snp_planes() takes
  // them, words `stride` apart.
  void copy_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                   uint64_t stride);

  matrix_shape shape_;
  genotype_sink& inner_;
  uint64_t bytes_per_snp_;
  std::vector<uint8_t> packed_;  // [snp * bytes_per_snp + individual / 4]
  // The slots of plane_slots(), read back at planes_written().
  uint64_t* slots_[group_count][plane_count] = {};
  uint64_t slot_stride_ = 0;
};

}  // namespace pairscan
