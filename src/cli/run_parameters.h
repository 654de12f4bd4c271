// The run's parameters: the seven command-line arguments (or what the named
// options and the fileset they name give in their place) and what is
// derived from them. Made once, while the command line is resolved, and
// never changed afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace pairscan {

struct run_parameters {
  std::string genotype_path;
  uint32_t individuals = 0;
  uint32_t snps = 0;
  int32_t cases = 0;
  int32_t controls = 0;
  float bonferroni_cutoff = 0.0f;
  int32_t cuda_device = 0;

  // individuals x snps, in 64 bits: any matrix that fits in memory loads.
  uint64_t data_size = 0;
  // Unordered SNP pairs, snps x (snps - 1) / 2; 0 for 0 or 1 SNP.
  uint64_t total_jobs = 0;
  // bonferroni_cutoff / total_jobs computed in single precision (total_jobs
  // rounded to float first) and held as a double. The pair p-values are
  // doubles and are compared against this widened float, not against the
  // exact double quotient.
  double pair_cutoff = 0.0;
  // 0.05 / snps in double, rounded to float; printed, used by nothing.
  float univariate_cutoff = 0.0f;
};

// Fills the derived fields from the seven given ones.
void derive_run_values(run_parameters& params);

// The pairs of the Bonferroni cutoff, `pairs` in place of every pair of
// SNPs (--cis-kb): total_jobs and pair_cutoff.
void count_pairs_for_cutoff(run_parameters& params, uint64_t pairs);

}  // namespace pairscan
