#include "scan/partner_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "load/chromosome_codes.h"

namespace pairscan {

partner_table::partner_table(std::vector<uint64_t> first, uint64_t snps)
    : snps_(snps), first_(std::move(first)) {
  // The anchors with partners come first: the first partners never fall.
  uint64_t anchors = 0;
  while (anchors < first_.size() && first_[anchors] < snps_) ++anchors;
  first_.resize(anchors);
  first_sums_.assign(anchors + 1, 0);
  for (uint64_t anchor = 0; anchor < anchors; ++anchor) {
    first_sums_[anchor + 1] = first_sums_[anchor] + first_[anchor];
  }
}

pair_rule partner_table::rule() const {
  pair_rule rule;
  rule.snps = snps_;
  rule.anchors = first_.size();
  rule.first = first_.data();
  rule.first_sums = first_sums_.data();
  return rule;
}

uint64_t cis_distance_of_kb(double kb) {
  // 0.3 kb is 300 bp, though 0.3 x 1000 is a hair above 300 in binary.
  const double bp = kb * 1000.0;
  const double whole = std::round(bp);
  return static_cast<uint64_t>(std::fabs(bp - whole) < 1e-6 ? whole : std::ceil(bp));
}

namespace {

// A SNP's chromosome, as one key for the codes PLINK reads as the same
// ("1", "chr1"), and the code itself for any other.
std::string chromosome_key(const std::string& code) {
  int number = 0;
  return chromosome_number(code, number) ? std::to_string(number) : code;
}

std::string named(const std::vector<snp_label>& labels, uint64_t snp) {
  const snp_label& label = labels[snp];
  return "SNP " + std::to_string(snp + 1) + " of the analysed SNPs ('" + label.id + "', " +
         label.chromosome + ":" + label.position + ")";
}

bool position_of(const snp_label& label, int64_t& position) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(label.position.c_str(), &end, 10);
  if (label.position.empty() || *end != '\0' || errno != 0) return false;
  position = value;
  return true;
}

}  // namespace

bool cis_partner_table(const std::vector<snp_label>& labels, uint64_t distance,
                       partner_table& table, std::string& message) {
  const uint64_t snps = labels.size();
  std::vector<std::string> keys(snps);
  std::vector<int64_t> positions(snps);
  // Where each chromosome's run of SNPs ends, and the chromosomes seen.
  std::vector<uint64_t> run_end(snps, snps);
  std::vector<std::pair<std::string, uint64_t>> runs;
  for (uint64_t snp = 0; snp < snps; ++snp) {
    keys[snp] = chromosome_key(labels[snp].chromosome);
    if (!position_of(labels[snp], positions[snp])) {
      message = "--cis-kb needs each SNP's base-pair position, and " + named(labels, snp) +
                " has none that is a whole number";
      return false;
    }
    if (snp > 0 && keys[snp] == keys[snp - 1]) {
      if (positions[snp] < positions[snp - 1]) {
        message = "--cis-kb needs the .bim sorted by position within each chromosome, but " +
                  named(labels, snp) + " comes after " + named(labels, snp - 1) +
                  " (plink --make-bed writes a sorted fileset)";
        return false;
      }
      continue;
    }
    for (const auto& run : runs) {
      if (run.first == keys[snp]) {
        message = "--cis-kb needs each chromosome's SNPs together in the .bim, but " +
                  named(labels, snp) + " is on the chromosome of " + named(labels, run.second) +
                  ", with other chromosomes' SNPs between them (plink --make-bed writes a "
                  "sorted fileset)";
        return false;
      }
    }
    if (!runs.empty()) {
      for (uint64_t before = runs.back().second; before < snp; ++before) run_end[before] = snp;
    }
    runs.push_back({keys[snp], snp});
  }
  // Along a chromosome the first partner far enough on never falls: one
  // pass with a second cursor.
  std::vector<uint64_t> first(snps, snps);
  uint64_t partner = 0;
  for (uint64_t anchor = 0; anchor < snps; ++anchor) {
    if (partner <= anchor) partner = anchor + 1;
    while (partner < run_end[anchor] &&
           static_cast<uint64_t>(positions[partner] - positions[anchor]) < distance) {
      ++partner;
    }
    first[anchor] = partner;
  }
  table = partner_table(std::move(first), snps);
  return true;
}

}  // namespace pairscan
