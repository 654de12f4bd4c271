#include "engine/reference/reference_engine.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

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

class byte_matrix_engine final : public pair_engine, genotype_sink {
 public:
  bool allocate(const matrix_shape& shape) override {
    shape_ = shape;
    try {
      genotypes_.assign(shape.individuals * shape.snps, missing_genotype);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  genotype_sink& sink() override { return *this; }

  void store_individual(uint64_t individual, const uint8_t* codes) override {
    std::memcpy(&genotypes_[individual * shape_.snps], codes, shape_.snps);
  }
  void store_snp(uint64_t snp, const uint8_t* codes) override {
    for (uint64_t row = 0; row < shape_.individuals; ++row) {
      genotypes_[row * shape_.snps + snp] = codes[row];
    }
  }
  void finish_load() override {}

  snp_genotype_counts snp_counts(uint64_t snp) const override {
    snp_genotype_counts counts;
    for (uint64_t row = 0; row < shape_.individuals; ++row) {
      const uint8_t code = genotypes_[row * shape_.snps + snp];
      if (code >= genotype_codes) continue;
      ++(row < shape_.cases ? counts.cases : counts.controls)[code];
    }
    return counts;
  }

  void scan(const scan_request& request, std::FILE* out) override;

 private:
  matrix_shape shape_;
  std::vector<uint8_t> genotypes_;
};

void byte_matrix_engine::scan(const scan_request& request, std::FILE* out) {
  const uint64_t snps = shape_.snps;
  std::vector<float> pair_chisq(snps);
  std::vector<uint64_t> pair_offset(snps);
  std::string lines;
  for (uint64_t anchor = 0; anchor < anchor_count(snps); ++anchor) {
    const uint64_t span = snps - anchor;
    literal_pair_launch(genotypes_.data(), snps, shape_.cases, shape_.controls,
                        span, anchor, pair_chisq.data(), pair_offset.data());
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
