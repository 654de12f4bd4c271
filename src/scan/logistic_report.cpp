#include "scan/logistic_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scan/pairs_table.h"
#include "stats/chisq_tail.h"
#include "stats/interaction.h"

namespace pairscan {

void refit_counts::add(const logistic_fit_notes& notes) {
  ++screened;
  rank_lost += notes.rank_lost;
  separated += notes.separated;
  not_converged += notes.not_converged;
}

void select_adjusted(std::vector<candidate>& candidates, const adjusted_selection& selection,
                     std::vector<reported_pair>& reported) {
  std::vector<reported_pair> screened;
  if (selection.test == scan_test::interaction) {
    select_interaction(candidates, selection.screen_cutoff, selection.table_of, screened);
  } else {
    select_reported(candidates, selection.screen_cutoff, screened);
  }
  std::vector<reported_pair> passed;
  for (const reported_pair& pair : screened) {
    const logistic_pair_results results = selection.refit(pair.anchor, pair.partner);
    if (selection.counts) selection.counts->add(results.notes);
    const lr_test& adjusted = adjusted_test(selection.test, results);
    if (selection.pair_cutoff > adjusted.pvalue) {
      passed.push_back(
          {pair.anchor, pair.partner, static_cast<float>(adjusted.statistic), adjusted.pvalue});
    }
  }
  append_in_report_order(passed, reported);
}

const char* logistic_pairs_table_header() {
  return "CHR1\tBP1\tSNP1\tA1_1\tA2_1\tCHR2\tBP2\tSNP2\tA1_2\tA2_2\tIDX1\tIDX2\tP1\tP2"
         "\tSCREEN_CHISQ\tSCREEN_DF\tSCREEN_P\tN\tJOINT_CHISQ\tJOINT_DF\tJOINT_P\tINT_CHISQ"
         "\tINT_DF\tINT_P\tBETA_INT\tSE_INT\tP_BETA_INT\tLOG10P\n";
}

namespace {

void append_test(double statistic, int df, double pvalue, std::string& out) {
  append_value_or_na(statistic, "\t", out);
  out += std::to_string(df) + "\t";
  append_value_or_na(pvalue, "\t", out);
}

}  // namespace

void logistic_pairs_table_format::append(const reported_pair& pair, std::string& out) const {
  const interaction_table table = table_of_(pair.anchor, pair.partner);
  const logistic_pair_results results = refit_(pair.anchor, pair.partner);
  append_snp_label(labels_, pair.anchor, out);
  append_snp_label(labels_, pair.partner, out);
  out += std::to_string(pair.anchor) + "\t" + std::to_string(pair.partner) + "\t";
  append_value_or_na(snp_pvalues_[pair.anchor], "\t", out);
  append_value_or_na(snp_pvalues_[pair.partner], "\t", out);
  if (test_ == scan_test::interaction) {
    const interaction_result screen = interaction_test(table);
    append_test(screen.statistic, screen.degrees_of_freedom, screen.pvalue, out);
  } else {
    const double statistic = joint_statistic_of_table(table);
    append_test(statistic, static_cast<int>(pair_degrees_of_freedom),
                chisq_upper_tail(statistic, pair_degrees_of_freedom), out);
  }
  out += std::to_string(results.individuals) + "\t";
  append_test(results.joint.statistic, results.joint.df, results.joint.pvalue, out);
  append_test(results.interaction.statistic, results.interaction.df, results.interaction.pvalue,
              out);
  append_value_or_na(results.product.beta, "\t", out);
  append_value_or_na(results.product.se, "\t", out);
  append_value_or_na(results.product.pvalue, "\t", out);
  const lr_test& adjusted = adjusted_test(test_, results);
  // An even number of degrees of freedom keeps -log10 p finite where p
  // underflows; otherwise below the smallest double it is infinite.
  const double log10p =
      std::isnan(adjusted.pvalue) ? adjusted.pvalue
      : adjusted.df % 2 == 0      ? chisq_log10_tail(adjusted.statistic, adjusted.df)
      : adjusted.pvalue > 0.0     ? -std::log10(adjusted.pvalue)
                                  : HUGE_VAL;
  char text[32];
  if (std::isnan(log10p)) {
    std::snprintf(text, sizeof text, "NA\n");
  } else {
    std::snprintf(text, sizeof text, "%.4f\n", log10p);
  }
  out += text;
}

}  // namespace pairscan
