#include "scan/report.h"

#include <cinttypes>

namespace pairscan {

void write_report_header(std::FILE* out) {
  std::fputs(
      "SNP 1   Uni p-value     SNP 2   Uni p-value     Chi-Square      P-value\n"
      "#####   ###########     #####   ###########     ########        ########\n",
      out);
}

void append_hit_line(const hit& h, std::string& out) {
  char line[160];
  const int length = std::snprintf(
      line, sizeof line, "%" PRIu64 "\t%e\t%" PRIu64 "\t%e\t%e\t%e\n", h.anchor,
      static_cast<double>(h.anchor_pvalue), h.partner,
      static_cast<double>(h.partner_pvalue), static_cast<double>(h.statistic),
      h.pvalue);
  out.append(line, static_cast<size_t>(length));
}

}  // namespace pairscan
