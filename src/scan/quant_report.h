// The report of a quantitative trait's scan: which candidates are
// reported, and the row of the results table of each.
//
// Engines hand over the pairs whose p-value (the scan's F test) is below
// the pair cutoff; each is tested again here from its cells, the same
// exact integers, so the p-value is the engine's to the last bit. An
// anchor's pairs are reported in descending order of F (ties: the higher
// partner first). Since the degrees of freedom differ from pair to pair,
// every pair below the cutoff is reported; no pick ends an anchor.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "genotype/snp_label.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "stats/linear_tests.h"

namespace pairscan {

// A pair's test of the scan (--test) by its SNPs, from the engine's literal
// sums: with or without covariates.
using quant_test_source = std::function<f_test(uint64_t first_snp, uint64_t second_snp)>;

// Every test of a reported pair, for its row of the results table.
struct quant_pair_results {
  uint64_t individuals = 0;
  f_test joint;
  f_test interaction;
  product_term product;
};
using quant_results_source =
    std::function<quant_pair_results(uint64_t first_snp, uint64_t second_snp)>;

// Appends, in report order, each candidate whose p-value by `test_of` is
// below pair_cutoff, its statistic F as a float.
void select_quantitative(const std::vector<candidate>& candidates, double pair_cutoff,
                         const quant_test_source& test_of, std::vector<reported_pair>& reported);

// The header of PREFIX.pairs.tsv for a quantitative trait, with its line
// end:
//   CHR1 BP1 SNP1 A1_1 A2_1 CHR2 BP2 SNP2 A1_2 A2_2 IDX1 IDX2 P1 P2 N
//   JOINT_F JOINT_DF JOINT_P INT_F INT_DF INT_P RESID_DF BETA_INT SE_INT
//   P_BETA_INT LOG10P
// P1 and P2 are the SNPs' own 2-df F tests, N the pair's individuals,
// RESID_DF the residual degrees of freedom of both F tests (N less the
// rank of the full model), BETA_INT SE_INT P_BETA_INT the product term of
// y ~ x1 + x2 + x1 x2 (with the covariates; in units of the trait) and LOG10P -log10 of the
// scan's test's p-value. NA where a test is not defined.
const char* quant_pairs_table_header();

class quant_pairs_table_format final : public hit_format {
 public:
  // `labels` and `snp_pvalues` as for pairs_table_format. Both must outlive
  // this.
  quant_pairs_table_format(const std::vector<snp_label>& labels,
                           const std::vector<double>& snp_pvalues, quant_results_source results_of,
                           scan_test test)
      : labels_(labels),
        snp_pvalues_(snp_pvalues),
        results_of_(std::move(results_of)),
        test_(test) {}
  void append(const reported_pair& pair, std::string& out) const override;

 private:
  const std::vector<snp_label>& labels_;
  const std::vector<double>& snp_pvalues_;
  quant_results_source results_of_;
  scan_test test_;
};

}  // namespace pairscan
