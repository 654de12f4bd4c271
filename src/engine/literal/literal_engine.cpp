#include "engine/literal/literal_engine.h"

#include <new>
#include <vector>

#include "genotype/byte_matrix.h"
#include "scan/pair_geometry.h"
#include "scan/selection.h"
#include "stats/literal_pair.h"

namespace pairscan {

void literal_pair_launch(const uint8_t* genotypes, uint64_t snps, uint64_t cases,
                         uint64_t controls, uint64_t span, uint64_t anchor, float* pair_chisq,
                         uint64_t* pair_offset) {
  for (uint64_t offset = min_partner_offset; offset < span; ++offset) {
    pair_chisq[offset] = literal_pair_statistic(genotypes, snps, cases, controls, anchor, offset);
    pair_offset[offset] = offset;
  }
}

namespace {

class literal_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override { return matrix_.allocate(shape); }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }
  interaction_table pair_table(uint64_t first_snp, uint64_t second_snp) const override {
    return interaction_table_of(matrix_, first_snp, second_snp);
  }
  scan_status scan(report_tail& report) override;

 private:
  byte_matrix matrix_;
};

scan_status literal_engine::scan(report_tail& report) {
  const matrix_shape& shape = matrix_.shape();
  const uint64_t snps = shape.snps;
  try {
    std::vector<float> pair_chisq(snps);
    std::vector<uint64_t> pair_offset(snps);
    std::vector<candidate> candidates;
    best_pairs bests(report.wants_bests() ? snps : 0);
    statistic_histogram histogram(report.wants_bests());
    for (uint64_t anchor = report.anchor_begin(); anchor < report.anchor_end(); ++anchor) {
      const uint64_t span = snps - anchor;
      literal_pair_launch(matrix_.data(), snps, shape.cases, shape.controls, span, anchor,
                          pair_chisq.data(), pair_offset.data());
      candidates.clear();
      append_slot_candidates(anchor, span, pair_chisq.data(), pair_offset.data(), candidates);
      if (!bests.empty()) offer_every_pair(candidates, bests, histogram);
      report.submit(anchor, anchor + 1, candidates);
    }
    if (!bests.empty()) report.merge_bests(bests, histogram);
  } catch (const std::bad_alloc&) {
    return scan_status::memory_ran_out();
  }
  return scan_status::success();
}

}  // namespace

std::unique_ptr<pair_engine> make_literal_engine() { return std::make_unique<literal_engine>(); }

}  // namespace pairscan
