// The report of a case/control scan with covariates: the engines' scan is
// the screen (the unadjusted test of --test, as without covariates), each
// pair that passes it is refitted by logistic regression with the
// covariates (stats/logistic_tests.h), and reported when the adjusted test
// of --test passes the pair cutoff. An anchor's pairs are reported in
// descending order of the adjusted statistic (ties: the higher partner
// first); since the degrees of freedom differ from pair to pair, every
// screened pair below the cutoff is reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "genotype/snp_label.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "stats/logistic_tests.h"

namespace pairscan {

// The refit of a pair by its SNPs.
using logistic_results_source =
    std::function<logistic_pair_results(uint64_t first_snp, uint64_t second_snp)>;

// How the refits went, for the log. Thread-safe.
struct refit_counts {
  std::atomic<uint64_t> screened{0};
  std::atomic<uint64_t> rank_lost{0};
  std::atomic<uint64_t> separated{0};
  std::atomic<uint64_t> not_converged{0};
  void add(const logistic_fit_notes& notes);
};

// What the screen and the refit need.
struct adjusted_selection {
  scan_test test = scan_test::joint;
  double screen_cutoff = 0.0;
  double pair_cutoff = 0.0;
  pair_table_source table_of;  // for the interaction test's screen
  logistic_results_source refit;
  refit_counts* counts = nullptr;
};

// Appends, in report order, each of `candidates` (every pair of their
// anchors whose key reaches the screen's threshold) that passes the screen
// at screen_cutoff and whose adjusted p-value is below pair_cutoff, its
// statistic the adjusted likelihood ratio as a float. `candidates` is left
// in an unspecified state.
void select_adjusted(std::vector<candidate>& candidates, const adjusted_selection& selection,
                     std::vector<reported_pair>& reported);

// The header of PREFIX.pairs.tsv for a case/control trait with
// covariates, with its line end:
//   CHR1 BP1 SNP1 A1_1 A2_1 CHR2 BP2 SNP2 A1_2 A2_2 IDX1 IDX2 P1 P2
//   SCREEN_CHISQ SCREEN_DF SCREEN_P N JOINT_CHISQ JOINT_DF JOINT_P
//   INT_CHISQ INT_DF INT_P BETA_INT SE_INT P_BETA_INT LOG10P
// P1 and P2 the SNPs' own unadjusted tests, SCREEN_ the unadjusted test of
// --test that screened the pair, N the pair's individuals, JOINT_ and INT_
// the adjusted likelihood-ratio tests, BETA_INT SE_INT P_BETA_INT the
// product term's Wald test (log odds) and LOG10P -log10 of the adjusted
// p-value of --test. NA where a test is not defined.
const char* logistic_pairs_table_header();

class logistic_pairs_table_format final : public hit_format {
 public:
  // `labels` and `snp_pvalues` as for pairs_table_format. Both must outlive
  // this.
  logistic_pairs_table_format(const std::vector<snp_label>& labels,
                              const std::vector<double>& snp_pvalues,
                              pair_table_source table_of, logistic_results_source refit,
                              scan_test test)
      : labels_(labels),
        snp_pvalues_(snp_pvalues),
        table_of_(std::move(table_of)),
        refit_(std::move(refit)),
        test_(test) {}
  void append(const reported_pair& pair, std::string& out) const override;

 private:
  const std::vector<snp_label>& labels_;
  const std::vector<double>& snp_pvalues_;
  pair_table_source table_of_;
  logistic_results_source refit_;
  scan_test test_;
};

}  // namespace pairscan
