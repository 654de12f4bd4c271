// The results table of --out: PREFIX.pairs.tsv, one header line and one
// tab-separated row per reported pair, in report order, for pandas, R and
// spreadsheets:
//   CHR1 BP1 SNP1 A1_1 A2_1 CHR2 BP2 SNP2 A1_2 A2_2 IDX1 IDX2 P1 P2 CHISQ DF P LOG10P
//   INT_CHISQ INT_DF INT_P
// the last three the interaction test of the pair (stats/interaction.h).
// SNP names, chromosomes, positions and alleles come from the .bim; for the
// text matrix they are NA and the SNP IDs are the indices.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "genotype/snp_label.h"
#include "scan/report.h"
#include "stats/interaction.h"

namespace pairscan {

// The header line, with its line end.
const char* pairs_table_header();

// -log10 of the pair's p-value, from its statistic, so that it stays finite
// where the p-value itself underflows: for 8 degrees of freedom the tail is
// exactly Q = exp(-y) (1 + y + y^2 / 2 + y^3 / 6), y = S / 2. Double
// precision.
double pair_log10_pvalue(double statistic);

// The same for an even number of degrees of freedom (2 ... 8): the tail is
// exactly Q = exp(-y) sum over k < df / 2 of y^k / k!.
double chisq_log10_tail(double statistic, int degrees_of_freedom);

// The joint test's statistic of a pair's 2 x 3 x 3 table, with the
// pseudo-counts, as every engine computes it.
float joint_statistic_of_table(const interaction_table& table);

// `value` as %.6e, or NA where it is not defined (NaN), then `tail`: the
// columns of the regression tests.
void append_value_or_na(double value, const char* tail, std::string& out);

// A SNP's CHR, BP, SNP, A1 and A2 fields, each followed by a tab: from
// `labels`, or NA and the index for the text matrix (`labels` empty).
void append_snp_label(const std::vector<snp_label>& labels, uint64_t snp, std::string& out);

class pairs_table_format final : public hit_format {
 public:
  // `labels`: one per SNP, or empty for the text matrix. `snp_pvalues`: the
  // single-SNP p-values in double precision (the report narrows them to
  // float, where they underflow below about 1e-45). Both must outlive this.
  // `table_of` gives the 2 x 3 x 3 table of a pair for its interaction
  // test; with a positive `int_p` only pairs whose interaction p-value is
  // below it get a row (--int-p). `test`: the scan's test; whichever it is,
  // CHISQ, DF, P and LOG10P are the joint test's and INT_ the interaction
  // test's.
  pairs_table_format(const std::vector<snp_label>& labels, const std::vector<double>& snp_pvalues,
                     pair_table_source table_of, double int_p, scan_test test)
      : labels_(labels),
        snp_pvalues_(snp_pvalues),
        table_of_(std::move(table_of)),
        int_p_(int_p),
        test_(test) {}
  void append(const reported_pair& pair, std::string& out) const override;

 private:

  const std::vector<snp_label>& labels_;
  const std::vector<double>& snp_pvalues_;
  pair_table_source table_of_;
  double int_p_;
  scan_test test_;
};

}  // namespace pairscan
