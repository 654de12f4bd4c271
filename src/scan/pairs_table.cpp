#include "scan/pairs_table.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "stats/chisq_tail.h"
#include "stats/contingency.h"

namespace pairscan {

namespace {

const std::string not_available = "NA";

const std::string& or_na(const std::string& text) { return text.empty() ? not_available : text; }

void append_number(const char* format, double value, std::string& out) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, value);
  out.append(text, static_cast<size_t>(length));
}

}  // namespace

void append_value_or_na(double value, const char* tail, std::string& out) {
  char text[64];
  if (std::isnan(value)) {
    std::snprintf(text, sizeof text, "NA%s", tail);
  } else {
    std::snprintf(text, sizeof text, "%.6e%s", value, tail);
  }
  out += text;
}

const char* pairs_table_header() {
  return "CHR1\tBP1\tSNP1\tA1_1\tA2_1\tCHR2\tBP2\tSNP2\tA1_2\tA2_2\tIDX1\tIDX2\tP1\tP2\tCHISQ\tDF\tP"
         "\tLOG10P\tINT_CHISQ\tINT_DF\tINT_P\n";
}

double pair_log10_pvalue(double statistic) {
  return chisq_log10_tail(statistic, static_cast<int>(pair_degrees_of_freedom));
}

double chisq_log10_tail(double statistic, int degrees_of_freedom) {
  const double pvalue = chisq_upper_tail(statistic, degrees_of_freedom);
  if (pvalue > 1e-300) return -std::log10(pvalue);
  const double y = statistic / 2.0;
  if (degrees_of_freedom == 8) {
    return (y - std::log(1.0 + y + y * y / 2.0 + y * y * y / 6.0)) / std::log(10.0);
  }
  double sum = 0.0;
  double term = 1.0;
  for (int k = 0; k < degrees_of_freedom / 2; ++k) {
    sum += term;
    term *= y / (k + 1);
  }
  return (y - std::log(sum)) / std::log(10.0);
}

float joint_statistic_of_table(const interaction_table& table) {
  uint64_t case_counts[joint_cells], control_counts[joint_cells];
  for (int cell = 0; cell < joint_cells; ++cell) {
    case_counts[cell] = table.counts[group_cases][cell / 3][cell % 3] + 1;
    control_counts[cell] = table.counts[group_controls][cell / 3][cell % 3] + 1;
  }
  return pair_chisq_of_counts(case_counts, control_counts);
}

void append_snp_label(const std::vector<snp_label>& labels, uint64_t snp, std::string& out) {
  if (labels.empty()) {
    out += "NA\tNA\t" + std::to_string(snp) + "\tNA\tNA\t";
    return;
  }
  const snp_label& label = labels[snp];
  out += or_na(label.chromosome) + "\t" + or_na(label.position) + "\t" + or_na(label.id) + "\t" +
         or_na(label.allele1) + "\t" + or_na(label.allele2) + "\t";
}

void pairs_table_format::append(const reported_pair& reported, std::string& out) const {
  const interaction_table table = table_of_(reported.anchor, reported.partner);
  const interaction_result interaction = interaction_test(table);
  if (int_p_ > 0.0 && !(interaction.pvalue < int_p_)) return;
  reported_pair pair = reported;
  if (test_ == scan_test::interaction) {
    pair.statistic = joint_statistic_of_table(table);
    pair.pvalue = chisq_upper_tail(pair.statistic, pair_degrees_of_freedom);
  }
  append_snp_label(labels_, pair.anchor, out);
  append_snp_label(labels_, pair.partner, out);
  out += std::to_string(pair.anchor) + "\t" + std::to_string(pair.partner) + "\t";
  append_number("%.6e\t", snp_pvalues_[pair.anchor], out);
  append_number("%.6e\t", snp_pvalues_[pair.partner], out);
  append_number("%.6e\t8\t", static_cast<double>(pair.statistic), out);
  append_number("%.6e\t", pair.pvalue, out);
  append_number("%.4f\t", pair_log10_pvalue(pair.statistic), out);
  append_number("%.6e\t", interaction.statistic, out);
  out += std::to_string(interaction.degrees_of_freedom) + "\t";
  append_number("%.6e\n", interaction.pvalue, out);
}

}  // namespace pairscan
