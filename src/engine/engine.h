// The interface every pair-scan engine offers to the driver: the literal
// reference engine, the fast CPU engine and the CUDA engine.
//
// The driver allocates the engine's genotype store, has a loader fill it,
// asks it for the per-SNP genotype counts of the single-SNP test and then
// has it scan every pair and write the hit lines of the report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "load/genotype_sink.h"
#include "stats/single_snp.h"

namespace pairscan {

struct scan_request {
  double pair_cutoff = 0.0;
  // Single-SNP p-values, one per SNP.
  const float* uni_pvalues = nullptr;
  // Progress lines on standard error (only wanted when it is a terminal).
  bool show_progress = false;
};

class pair_engine {
 public:
  virtual ~pair_engine() = default;

  // Reserves the genotype store for `shape`; false if the memory cannot be
  // had. A store for an empty matrix is not a failure.
  virtual bool allocate(const matrix_shape& shape) = 0;
  // Receives the genotypes; valid after allocate().
  virtual genotype_sink& sink() = 0;
  // Genotype counts of one SNP, cases and controls apart.
  virtual snp_genotype_counts snp_counts(uint64_t snp) const = 0;
  // Tests every pair (anchor, anchor + offset), offset >= 101, and writes the
  // hit lines (not the header) to `out` in report order.
  virtual void scan(const scan_request& request, std::FILE* out) = 0;
};

}  // namespace pairscan
