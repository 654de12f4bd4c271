#include "engine/pair_record.h"

#include <algorithm>

#include "scan/selection.h"
#include "stats/chisq_tail.h"
#include "stats/interaction.h"

namespace pairscan {

uint64_t interaction_sample_every(uint64_t tested_pairs) {
  return std::max<uint64_t>(1, tested_pairs / interaction_sample_pairs);
}

pair_record::pair_record(const scan_request& request, uint64_t snps, uint64_t individuals,
                         const genotype_store& store)
    : bests(snps),
      histogram(true, request.test == scan_test::interaction ? 4 : 8),
      test_(request.test),
      store_(&store),
      individuals_(individuals),
      sample_every_(interaction_sample_every(tested_pair_count(request.rule))),
      thresholds_(request.test == scan_test::interaction ? snps : 0, 0.0f) {}

void pair_record::offer(uint64_t anchor, uint64_t partner, float key) {
  if (test_ == scan_test::joint) {
    bests.offer_pair(anchor, partner, key);
    histogram.add(key);
    return;
  }
  const bool sampled = in_interaction_sample(anchor, partner, sample_every_);
  // key_threshold() rises with the statistic, so the lesser of the two SNPs'
  // thresholds is that of the lesser best; a SNP without one has 0, which no
  // key is below.
  if (!sampled && key < std::min(thresholds_[anchor], thresholds_[partner])) return;
  offer_to_bests(anchor, partner);
  const interaction_result& fit = last_fit_;
  if (sampled) {
    histogram.add(static_cast<float>(fit.degrees_of_freedom == 4
                                         ? fit.statistic
                                         : chisq_upper_quantile(fit.pvalue, 4.0)));
  }
}

void pair_record::offer_to_bests(uint64_t anchor, uint64_t partner) {
  last_fit_ = interaction_test(store_->pair_table(anchor, partner));
  ++fits;
  bests.offer_pair(anchor, partner, static_cast<float>(last_fit_.statistic),
                   last_fit_.degrees_of_freedom);
  for (const uint64_t snp : {anchor, partner}) {
    thresholds_[snp] = key_threshold(test_, bests.statistic(snp), individuals_);
  }
}

float pair_record::key_threshold_of(uint64_t snp) const {
  if (!bests.has(snp)) return 0.0f;
  return test_ == scan_test::joint ? bests.statistic(snp) : thresholds_[snp];
}

}  // namespace pairscan
