// The per-SNP table of --out: PREFIX.snps.tsv, one header line and one
// tab-separated row per SNP in file order:
//   CHR BP SNP A1 A2 IDX N_MISS CHISQ DF P BEST_PARTNER BEST_CHISQ BEST_P N_HITS
// the single-SNP test (statistic in single precision as the scan computes
// it, p-value in double), then the SNP's best pair over every tested pair it
// is in (the partner's SNP ID, its exact statistic and p-value) and the
// number of reported pairs it is in. BEST_* are NA for a SNP in no tested
// pair, or when the engine did not find them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "scan/best_pairs.h"
#include "scan/pairs_table.h"

namespace pairscan {

struct snp_test {
  uint64_t missing = 0;  // individuals with no genotype at the SNP
  float statistic = 0.0f;
  // The case/control 2 x 3 test's are 2; a trait's F test's follow the
  // genotypes present (0 where none is tested).
  int degrees_of_freedom = 2;
  double pvalue = 1.0;
};

// The p-value of a SNP's best pair, (snp, partner).
using best_pvalue_source = std::function<double(uint64_t snp, uint64_t partner)>;

// Writes the header and one row per SNP of `tests`; false if a write fails.
// `labels` as for pairs_table_format; `hits_per_snp` empty when not counted.
// `statistic` names the test's statistic in the header: CHISQ, or F (a
// quantitative trait's 2-df F test, whose columns are then F and BEST_F).
// `best_pvalue` gives BEST_P; without it, the chi-square tail of BEST_CHISQ
// on the best pair's degrees of freedom.
bool write_snps_table(std::FILE* out, const std::vector<snp_label>& labels,
                      const std::vector<snp_test>& tests, const best_pairs& bests,
                      const std::vector<uint64_t>& hits_per_snp,
                      const char* statistic = "CHISQ",
                      const best_pvalue_source& best_pvalue = nullptr);

}  // namespace pairscan
