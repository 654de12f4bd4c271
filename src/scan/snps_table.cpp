#include "scan/snps_table.h"

#include <string>

#include "stats/chisq_tail.h"

namespace pairscan {

namespace {

std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

const std::string& or_na(const std::string& text) {
  static const std::string not_available = "NA";
  return text.empty() ? not_available : text;
}

std::string snp_id(const std::vector<snp_label>& labels, uint64_t snp) {
  return labels.empty() ? std::to_string(snp) : or_na(labels[snp].id);
}

}  // namespace

bool write_snps_table(std::FILE* out, const std::vector<snp_label>& labels,
                      const std::vector<snp_test>& tests, const best_pairs& bests,
                      const std::vector<uint64_t>& hits_per_snp, const char* statistic,
                      const best_pvalue_source& best_pvalue) {
  std::fprintf(out,
               "CHR\tBP\tSNP\tA1\tA2\tIDX\tN_MISS\t%s\tDF\tP\tBEST_PARTNER\tBEST_%s\tBEST_P"
               "\tN_HITS\n",
               statistic, statistic);
  std::string row;
  for (uint64_t snp = 0; snp < tests.size(); ++snp) {
    row.clear();
    if (labels.empty()) {
      row += "NA\tNA\t" + std::to_string(snp) + "\tNA\tNA\t";
    } else {
      const snp_label& label = labels[snp];
      row += or_na(label.chromosome) + "\t" + or_na(label.position) + "\t" + or_na(label.id) +
             "\t" + or_na(label.allele1) + "\t" + or_na(label.allele2) + "\t";
    }
    const snp_test& test = tests[snp];
    row += std::to_string(snp) + "\t" + std::to_string(test.missing) + "\t" +
           number("%.6e", test.statistic) + "\t" + std::to_string(test.degrees_of_freedom) + "\t" +
           number("%.6e", test.pvalue) + "\t";
    if (!bests.empty() && bests.has(snp)) {
      const float best = bests.statistic(snp);
      const uint64_t partner = bests.partner(snp);
      const double pvalue = best_pvalue ? best_pvalue(snp, partner)
                                        : chisq_upper_tail(best, bests.degrees_of_freedom(snp));
      row += snp_id(labels, partner) + "\t" + number("%.6e", best) + "\t" +
             number("%.6e", pvalue) + "\t";
    } else {
      row += "NA\tNA\tNA\t";
    }
    row += (hits_per_snp.empty() ? std::string("NA") : std::to_string(hits_per_snp[snp])) + "\n";
    if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return false;
  }
  return std::fflush(out) == 0;
}

}  // namespace pairscan
