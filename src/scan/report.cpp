#include "scan/report.h"

#include <cinttypes>

namespace pairscan {

void write_report_header(std::FILE* out) {
  std::fputs(
      "SNP 1   Uni p-value     SNP 2   Uni p-value     Chi-Square      P-value\n"
      "#####   ###########     #####   ###########     ########        ########\n",
      out);
}

void append_hit_line(const reported_pair& pair, const float* uni_pvalues, std::string& out) {
  char line[160];
  const int length = std::snprintf(
      line, sizeof line, "%" PRIu64 "\t%e\t%" PRIu64 "\t%e\t%e\t%e\n", pair.anchor,
      static_cast<double>(uni_pvalues[pair.anchor]), pair.partner,
      static_cast<double>(uni_pvalues[pair.partner]), static_cast<double>(pair.statistic),
      pair.pvalue);
  out.append(line, static_cast<size_t>(length));
}

void report_hit_format::append(const reported_pair& pair, std::string& out) const {
  append_hit_line(pair, uni_pvalues_, out);
}

}  // namespace pairscan
