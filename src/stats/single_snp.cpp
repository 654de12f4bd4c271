#include "stats/single_snp.h"

#include "stats/chisq_tail.h"
#include "stats/contingency.h"

namespace pairscan {

float single_snp_statistic(const snp_genotype_counts& counts) {
  // The counters are integers, so they keep counting past 2^24; only their
  // conversion to float rounds.
  const auto cell = [](uint64_t count) { return static_cast<float>(count + 1); };
  return single_snp_chisq(cell(counts.cases[0]), cell(counts.cases[1]),
                          cell(counts.cases[2]), cell(counts.controls[0]),
                          cell(counts.controls[1]), cell(counts.controls[2]));
}

float single_snp_pvalue(const snp_genotype_counts& counts) {
  const double statistic = single_snp_statistic(counts);
  return static_cast<float>(
      chisq_upper_tail(statistic, single_snp_degrees_of_freedom));
}

}  // namespace pairscan
