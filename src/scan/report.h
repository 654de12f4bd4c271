// The hit report on standard output: two header lines, then one
// tab-separated line per reported pair, anchor by anchor in ascending order
// and, within an anchor, in descending order of the pair statistic.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pairscan {

// One reported pair. SNP indices count from 0 in matrix column order.
struct hit {
  uint64_t anchor = 0;
  float anchor_pvalue = 0.0f;   // single-SNP p-value of the anchor
  uint64_t partner = 0;
  float partner_pvalue = 0.0f;  // single-SNP p-value of the partner
  float statistic = 0.0f;       // the pair's chi-square, as computed
  double pvalue = 0.0;          // its upper tail with 8 degrees of freedom
};

// Writes the two header lines.
void write_report_header(std::FILE* out);

// Appends "anchor\tp\tpartner\tp\tchisq\tp\n" with the C library's %e.
void append_hit_line(const hit& h, std::string& out);

}  // namespace pairscan
