// Where a loader puts the genotypes it reads. Each engine keeps its own
// storage (a byte matrix, bit planes, ...) and receives the genotypes through
// this interface, so no loader builds an intermediate copy of the data.
#pragma once

#include <cstdint>

namespace pairscan {

// Genotype codes: the count 0, 1 or 2 from the input; anything else the input
// holds is a missing genotype, which counts in no cell of any table.
constexpr uint8_t missing_genotype = 3;
constexpr uint8_t genotype_codes = 3;

// Shape of the analysed matrix. Individuals are in analysis order: the
// `cases` case rows first, then the `controls` control rows.
struct matrix_shape {
  uint64_t individuals = 0;
  uint64_t snps = 0;
  uint64_t cases = 0;
  uint64_t controls = 0;
};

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
  virtual void store_snp_planes(uint64_t snp, const uint64_t* const planes[2][3],
                                const uint64_t counts[2][3]);
  // Where a loader of packed genotypes may write the planes of `snp`
  // directly (out[g][p], words `stride` apart, laid out as for
  // store_snp_planes()), followed by planes_written(); false if the sink
  // keeps no planes.
  virtual bool plane_slots(uint64_t /*snp*/, uint64_t* /*out*/[2][3], uint64_t& /*stride*/) {
    return false;
  }
  virtual void planes_written(uint64_t /*snp*/, const uint64_t /*counts*/[2][3]) {}
  // Called once after the last store; the store is final from then on.
  virtual void finish_load() = 0;

 protected:
  // The shape, for the default store_snp_planes().
  virtual const matrix_shape& sink_shape() const = 0;
};

}  // namespace pairscan
