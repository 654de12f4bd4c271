// The hit report on standard output: two header lines, then one
// tab-separated line per reported pair, anchor by anchor in ascending order
// and, within an anchor, in descending order of the pair statistic.
#pragma once

#include <string>
#include <cstdio>

#include "scan/selection.h"

namespace pairscan {

// Writes the two header lines.
void write_report_header(std::FILE* out);

// How a reported pair becomes a line of the output: the report's line, or
// a row of a results table.
class hit_format {
 public:
  virtual ~hit_format() = default;
  virtual void append(const reported_pair& pair, std::string& out) const = 0;
};

// The report's hit line (append_hit_line below).
class report_hit_format final : public hit_format {
 public:
  explicit report_hit_format(const float* uni_pvalues) : uni_pvalues_(uni_pvalues) {}
  void append(const reported_pair& pair, std::string& out) const override;

 private:
  const float* uni_pvalues_;
};

// Appends the line of one reported pair,
// "anchor\tp\tpartner\tp\tchisq\tp\n" with the C library's %e; p are the
// single-SNP p-values from `uni_pvalues` and the pair's p-value. SNP indices
// count from 0 in matrix column order.
void append_hit_line(const reported_pair& pair, const float* uni_pvalues, std::string& out);

}  // namespace pairscan
