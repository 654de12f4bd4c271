#include "scan/quant_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scan/pairs_table.h"

namespace pairscan {

void select_quantitative(const std::vector<candidate>& candidates, double pair_cutoff,
                         const quant_test_source& test_of, std::vector<reported_pair>& reported) {
  std::vector<reported_pair> passed;
  for (const candidate& pair : candidates) {
    const f_test result = test_of(pair.anchor, pair.partner);
    if (pair_cutoff > result.pvalue) {
      passed.push_back(
          {pair.anchor, pair.partner, static_cast<float>(result.statistic), result.pvalue});
    }
  }
  append_in_report_order(passed, reported);
}

const char* quant_pairs_table_header() {
  return "CHR1\tBP1\tSNP1\tA1_1\tA2_1\tCHR2\tBP2\tSNP2\tA1_2\tA2_2\tIDX1\tIDX2\tP1\tP2\tN"
         "\tJOINT_F\tJOINT_DF\tJOINT_P\tINT_F\tINT_DF\tINT_P\tRESID_DF\tBETA_INT\tSE_INT"
         "\tP_BETA_INT\tLOG10P\n";
}

namespace {

void append_f_test(const f_test& test, std::string& out) {
  append_value_or_na(test.statistic, "\t", out);
  out += std::to_string(test.df1) + "\t";
  append_value_or_na(test.pvalue, "\t", out);
}

}  // namespace

void quant_pairs_table_format::append(const reported_pair& pair, std::string& out) const {
  const quant_pair_results results = results_of_(pair.anchor, pair.partner);
  const f_test& joint = results.joint;
  const f_test& interaction = results.interaction;
  const product_term& product = results.product;
  const f_test& scanned = test_ == scan_test::interaction ? interaction : joint;
  append_snp_label(labels_, pair.anchor, out);
  append_snp_label(labels_, pair.partner, out);
  out += std::to_string(pair.anchor) + "\t" + std::to_string(pair.partner) + "\t";
  append_value_or_na(snp_pvalues_[pair.anchor], "\t", out);
  append_value_or_na(snp_pvalues_[pair.partner], "\t", out);
  out += std::to_string(results.individuals) + "\t";
  append_f_test(joint, out);
  append_f_test(interaction, out);
  out += std::to_string(joint.df2) + "\t";
  append_value_or_na(product.beta, "\t", out);
  append_value_or_na(product.se, "\t", out);
  append_value_or_na(product.pvalue, "\t", out);
  // Below the smallest double the p-value is 0 and its logarithm infinite.
  char text[32];
  std::snprintf(text, sizeof text, "%.4f\n",
                scanned.pvalue > 0.0 ? -std::log10(scanned.pvalue) : HUGE_VAL);
  out += text;
}

}  // namespace pairscan
