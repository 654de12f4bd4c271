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
      sample_every_(interaction_sample_every(tested_pair_count(request.rule))) {}

void pair_record::offer(uint64_t anchor, uint64_t partner, float key) {
  if (test_ == scan_test::joint) {
    bests.offer_pair(anchor, partner, key);
    histogram.add(key);
    return;
  }
  const bool sampled = in_interaction_sample(anchor, partner, sample_every_);
  if (!sampled && bests.has(anchor) && bests.has(partner)) {
    const float least = std::min(bests.statistic(anchor), bests.statistic(partner));
    if (key < key_threshold(test_, least, individuals_)) return;
  }
  const interaction_result fit = interaction_test(store_->pair_table(anchor, partner));
  ++fits;
  bests.offer_pair(anchor, partner, static_cast<float>(fit.statistic), fit.degrees_of_freedom);
  if (sampled) {
    histogram.add(static_cast<float>(fit.degrees_of_freedom == 4
                                         ? fit.statistic
                                         : chisq_upper_quantile(fit.pvalue, 4.0)));
  }
}

void pair_record::offer_to_bests(uint64_t anchor, uint64_t partner) {
  const interaction_result fit = interaction_test(store_->pair_table(anchor, partner));
  ++fits;
  bests.offer_pair(anchor, partner, static_cast<float>(fit.statistic), fit.degrees_of_freedom);
}

float pair_record::key_threshold_of(uint64_t snp) const {
  return bests.has(snp) ? key_threshold(test_, bests.statistic(snp), individuals_) : 0.0f;
}

}  // namespace pairscan
