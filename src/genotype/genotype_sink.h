// Where a loader puts the genotypes it reads. Each engine keeps its own
// storage (a byte matrix, bit planes, ...) and receives the genotypes through
// this interface, so no loader builds an intermediate copy of the data.
#pragma once

#include <cstdint>

#include "genotype/genotype_codes.h"

namespace pairscan {

class genotype_sink {
 public:
  virtual ~genotype_sink() = default;
  // All `snps` genotype codes of one individual, in SNP order. Individuals
  // arrive in increasing order, each once.
  virtual void store_individual(uint64_t individual, const uint8_t* codes) = 0;
  // All `individuals` genotype codes of one SNP, in analysis order. SNPs
  // arrive in increasing order, each once.
  virtual void store_snp(uint64_t snp, const uint8_t* codes) = 0;
  // All genotypes of one SNP as bit planes, for loaders that read packed
  // genotypes: planes[g][p] holds ceil(n_g / 64) words over the n_g
  // individuals of group g (0 cases, 1 controls), individual i in bit i % 64
  // of word i / 64, for p = 0 (genotype 0), 1 (genotype 1), 2 (missing);
  // genotype 2 is in none. Bits past n_g are 0. counts[g][p] is the number
  // of bits set in planes[g][p]. By default expanded into codes for
  // store_snp().
  virtual void store_snp_planes(uint64_t snp, const uint64_t* const planes[group_count][plane_count],
                                const uint64_t counts[group_count][plane_count]);
  // Where a loader of packed genotypes may write the planes of `snp`
  // directly (out[g][p], words `stride` apart, laid out as for
  // store_snp_planes()), followed by planes_written(); false if the sink
  // keeps no planes, and the loader then calls store_snp_planes().
  virtual bool plane_slots(uint64_t snp, uint64_t* out[group_count][plane_count],
                           uint64_t& stride);
  virtual void planes_written(uint64_t snp, const uint64_t counts[group_count][plane_count]);
  // Called once after the last store; the store is final from then on.
  virtual void finish_load() = 0;

 protected:
  // The shape, for the default store_snp_planes().
  virtual const matrix_shape& sink_shape() const = 0;
};

}  // namespace pairscan
