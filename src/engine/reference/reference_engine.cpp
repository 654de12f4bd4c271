#include "engine/reference/reference_engine.h"

#include <string>
#include <vector>

#include "engine/reference/byte_matrix.h"
#include "engine/reference/literal_pair.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "stats/chisq_tail.h"

namespace pairscan {

void literal_pair_launch(const uint8_t* genotypes, uint64_t snps,
                         uint64_t cases, uint64_t controls, uint64_t span,
                         uint64_t anchor, float* pair_chisq,
                         uint64_t* pair_offset) {
  for (uint64_t offset = min_partner_offset; offset < span; ++offset) {
    pair_chisq[offset] = literal_pair_statistic(genotypes, snps, cases,
                                                controls, anchor, offset);
    pair_offset[offset] = offset;
  }
}

namespace {

class byte_matrix_engine final : public pair_engine {
 public:
  bool allocate(const matrix_shape& shape) override { return matrix_.allocate(shape); }
  genotype_sink& sink() override { return matrix_; }
  snp_genotype_counts snp_counts(uint64_t snp) const override { return matrix_.snp_counts(snp); }
  void scan(const scan_request& request, std::FILE* out) override;

 private:
  byte_matrix matrix_;
};

void byte_matrix_engine::scan(const scan_request& request, std::FILE* out) {
  const matrix_shape& shape = matrix_.shape();
  const uint64_t snps = shape.snps;
  std::vector<float> pair_chisq(snps);
  std::vector<uint64_t> pair_offset(snps);
  std::string lines;
  for (uint64_t anchor = 0; anchor < anchor_count(snps); ++anchor) {
    const uint64_t span = snps - anchor;
    literal_pair_launch(matrix_.data(), snps, shape.cases, shape.controls, span, anchor,
                        pair_chisq.data(), pair_offset.data());
    lines.clear();
    literal_select_hits(anchor, span, pair_chisq.data(), pair_offset.data(),
                        request.pair_cutoff, request.uni_pvalues, lines);
    std::fputs(lines.c_str(), out);
  }
}

}  // namespace

void literal_select_hits(uint64_t anchor, uint64_t span,
                         const float* pair_chisq, const uint64_t* pair_offset,
                         double pair_cutoff, const float* uni_pvalues,
                         std::string& out) {
  std::vector<char> picked(span, 0);
  for (uint64_t pass = min_partner_offset; pass < span; ++pass) {
    float best = 0.0f;
    bool found = false;
    uint64_t offset = 0;
    for (uint64_t slot = min_partner_offset; slot < span; ++slot) {
      if (!picked[slot] && pair_chisq[slot] >= best) {
        best = pair_chisq[slot];
        offset = pair_offset[slot];
        found = true;
      }
    }
    if (!found) break;
    picked[offset] = 1;
    const double statistic = best;
    const double pvalue = chisq_upper_tail(statistic, pair_degrees_of_freedom);
    if (!(pair_cutoff > pvalue)) break;
    hit h;
    h.anchor = anchor;
    h.anchor_pvalue = uni_pvalues[anchor];
    h.partner = anchor + offset;
    h.partner_pvalue = uni_pvalues[anchor + offset];
    h.statistic = best;
    h.pvalue = pvalue;
    append_hit_line(h, out);
  }
}

std::unique_ptr<pair_engine> make_reference_engine() {
  return std::make_unique<byte_matrix_engine>();
}

}  // namespace pairscan
