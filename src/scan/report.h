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

// Appends the line of one reported pair,
// "anchor\tp\tpartner\tp\tchisq\tp\n" with the C library's %e; p are the
// single-SNP p-values from `uni_pvalues` and the pair's p-value. SNP indices
// count from 0 in matrix column order.
void append_hit_line(const reported_pair& pair, const float* uni_pvalues, std::string& out);

}  // namespace pairscan
