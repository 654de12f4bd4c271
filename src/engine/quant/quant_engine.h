// The pair scan of a quantitative trait on the CPU: the bit-packed
// genotypes of the fast engines, each pair's exact sufficient statistics
// (engine/quant/quant_sums.h) and its least-squares test
// (stats/linear_tests.h), on all cores. The fast form takes a block of
// pairs at a time: without covariates it screens every pair by a bound of
// its F from 8-bit sums (quant_sums::screen_block(), screen_f_bound()) and
// sums exactly only the pairs that pass and the sampled ones; with a cell
// source (a GPU's, quant_cell_source below) the source screens and sums
// them, and with covariates sums each pair's listed cells; the literal
// form one pair, one individual after another, and is what the fast form
// is checked against. Both hand over the same candidates: every tested
// pair whose p-value is below the cutoff, its statistic F. With --top the
// cutoff is the request's, read for each block as it falls
// (scan_request::pvalue_cutoff). With --out (the request's track_bests)
// they also fill the histogram of lambda and the QQ table from the fixed
// sample of pairs of the interaction test (engine/pair_record.h): each
// sampled pair's p-value taken to the chi-square quantile of the test's
// full degrees of freedom (8 or 4); and each SNP's best pair, that of its
// largest F (trait_bests), exact: a pair is tested exactly for it only where
// its F, or a bound of it, can reach the best of one of its SNPs so far.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "engine/pair_record.h"
#include "engine/quant_cell_source.h"
#include "engine/planes_engine.h"
#include "engine/quant/covariate_sums.h"
#include "engine/quant/quant_sums.h"
#include "stats/covariate_tests.h"
#include "stats/linear_tests.h"
#include "stats/quantitative_trait.h"

namespace pairscan {

// The F below which a pair cannot reach the cutoff, per degrees of freedom
// (few distinct ones in a scan), so that the tail is computed only for pairs
// near or past it. One per thread, and one per cutoff (--top's falls, a
// power of two at a time).
class critical_f {
 public:
  explicit critical_f(double pair_cutoff) : pair_cutoff_(pair_cutoff) {}
  // A pair is a candidate when its p-value is below this.
  double cutoff() const { return pair_cutoff_; }
  double below(int df1, int64_t df2) {
    // The pairs of a scan differ in their individuals by a few missing
    // genotypes: the recent degrees of freedom, each in its own slot, serve
    // most of them without a search.
    recent& slot = recent_[(static_cast<uint64_t>(df2) * 8 + static_cast<uint64_t>(df1)) %
                           recent_slots];
    if (slot.df1 == df1 && slot.df2 == df2) return slot.value;
    const auto key = std::make_pair(df1, df2);
    const auto found = known_.find(key);
    double value;
    if (found != known_.end()) {
      value = found->second;
    } else {
      value =
          df1 > 0 && df2 > 0 ? f_critical_below(pair_cutoff_, df1, static_cast<double>(df2)) : 0.0;
      known_.emplace(key, value);
    }
    slot = {df1, df2, value};
    return value;
  }

 private:
  struct recent {
    int df1 = -1;
    int64_t df2 = -1;
    double value = 0.0;
  };
  static constexpr uint64_t recent_slots = 256;
  double pair_cutoff_;
  recent recent_[recent_slots];
  std::map<std::pair<int, int64_t>, double> known_;
};

// Each SNP's best pair so far, kept by one thread: over the tested pairs
// with a test, the pair of the largest F, at equal F the one with the
// smaller other SNP (the order of best_pairs, whose keys hold F in single
// precision and the test's first degrees of freedom). Bounds of F prune the
// search: a pair whose F is below floor() of its two SNPs is the best of
// neither.
class trait_bests {
 public:
  trait_bests() = default;
  explicit trait_bests(uint64_t snps) : bests(snps), floors_(snps, -1.0) {}
  // The least F of a pair that may still be the best of `snp`: -1 without a
  // best yet.
  double floor(uint64_t snp) const { return floors_[snp]; }
  // Of a pair that may still be the best of `anchor` or of `partner`.
  double floor(uint64_t anchor, uint64_t partner) const {
    return std::min(floors_[anchor], floors_[partner]);
  }
  // The tested pair (anchor, partner) with its exact test; nothing without
  // a test (NaN F).
  void offer(uint64_t anchor, uint64_t partner, const f_test& exact);

  best_pairs bests;

 private:
  std::vector<double> floors_;
};

// --top's K smallest p-values of one thread's candidates so far: a pair
// whose p-value is not below cutoff() has K better ones, so it is none of
// the scan's K best, whatever the other threads find.
class own_top_pvalues {
 public:
  explicit own_top_pvalues(uint64_t k) : k_(k) {}
  void offer(double pvalue);
  // Above 1 until K are offered; then snapped_pvalue_cutoff() of the K-th.
  double cutoff() const { return cutoff_; }

 private:
  uint64_t k_;
  std::priority_queue<double> kept_;
  double cutoff_ = 2.0;
};

// What a cell source is given of the loaded scan: its planes, trait and
// sums (quant_sums, covariate_sums: null without covariates), which
// outlive the source.
quant_source_data source_data_of(const genotype_planes& planes, const quantised_trait& trait,
                                 const quant_sums& sums, const covariate_sums* covariates);

class quant_engine : public planes_engine {
 public:
  // `literal`: one pair and one individual at a time; otherwise in blocks
  // with `kernel`. `threads` 0: OpenMP's default.
  quant_engine(bool literal, const quant_dot_choice& kernel, int threads);

  // After the load: the trait's values in analysis order, and the cutoff
  // below which a pair's p-value makes it a candidate.
  void set_trait(const std::vector<double>& values, double pair_cutoff);
  const quantised_trait& trait() const { return trait_; }
  // Before the scan: every block's sums from the source `make` makes (at
  // check_scan(), or the scan's start), `form` and `covariate_form` saying
  // how, for the log, without covariates and with them.
  void take_cells_from(quant_cell_source_maker make, std::string form, std::string covariate_form) {
    make_cell_source_ = std::move(make);
    cell_source_form_ = std::move(form);
    covariate_source_form_ = std::move(covariate_form);
  }
  // Takes the sums from where `other` takes them.
  void take_cells_as(const quant_engine& other) {
    take_cells_from(other.make_cell_source_, other.cell_source_form_, other.covariate_source_form_);
  }
  // How the pairs' cells are taken, for the log.
  std::string pair_cells_form() const;
  // After set_trait(), with --covar: each covariate's values in analysis
  // order. Every test is then adjusted for them, each pair's sums
  // (engine/quant/covariate_sums.h) taken one individual at a time in the
  // literal form, in blocks in the fast form.
  void set_covariates(const std::vector<std::vector<double>>& columns);
  bool adjusted() const { return covariate_sums_ != nullptr; }
  // How a pair's covariate sums are taken, for the log.
  std::string covariate_sums_form() const {
    if (make_cell_source_ && !literal_) return covariate_source_form_;
    return literal_ ? "every pair's sums one individual at a time"
                    : std::string(
                          "each pair's cells of its SNPs' two least common genotypes "
                          "summed over their individuals (kernel ") +
                          kernel_.name + "), the rest from each SNP's sums";
  }
  const quantised_covariates& covariates() const { return covariates_; }
  covariate_cells covariate_all_cells() const { return covariate_sums_->all(); }
  covariate_cells covariate_snp_cells(uint64_t snp) const {
    return covariate_sums_->snp(local(snp));
  }
  covariate_cells covariate_pair_cells(uint64_t first_snp, uint64_t second_snp) const {
    return covariate_sums_->pair(local(first_snp), local(second_snp));
  }

  // One SNP's cells, and one pair's (literal form), for the single-SNP tests
  // and the reported pairs.
  quant_snp_cells snp_cells(uint64_t snp) const { return sums_->snp(local(snp)); }
  quant_cells pair_cells(uint64_t first_snp, uint64_t second_snp) const {
    return sums_->literal(local(first_snp), local(second_snp));
  }

  scan_status check_scan(scan_test test, const pair_rule& rule) override;
  scan_status scan(const scan_request& request, tile_sink& sink) override;

  // One thread's sums of a block, and their scratch.
  struct block_sums {
    quant_sums::scratch work;
    std::vector<quant_cells> cells;
    covariate_sums::scratch covariate_work;
    std::vector<covariate_cells> adjusted_cells;
    std::vector<double> covariate_products;  // from the cell source
    std::vector<uint64_t> skipped;   // per anchor, the partners before its first
    std::vector<uint32_t> listed;    // the screen's pairs for exact sums, block indices
    std::vector<quant_cells> exact;  // their cells
    std::vector<f_test> bounds;      // the screen's bound of each pair
    std::vector<double> pvalues;     // the block's candidates' p-values
  };

 private:
  // A pair's sums: from the block when there is one (`cells` or
  // `covariate_cells`, whichever the scan takes), else the literal form's.
  struct pair_sums {
    const quant_cells* cells = nullptr;
    const covariate_cells* covariate = nullptr;
  };
  // The scan's test of one pair; the p-value only where the F can reach the
  // cutoff (else NaN) unless `tail`. With `bests`, offered to them when
  // exact; the interaction test is exact wherever its bound reaches the
  // critical F, or the bests' floor.
  f_test pair_test(scan_test test, uint64_t anchor, uint64_t partner, pair_sums sums, bool tail,
                   critical_f& critical, trait_bests* bests) const;
  // One block of one tile: its tested pairs' candidates, by `rule`; the
  // literal form's, and the fast form's with covariates.
  void scan_block(const pair_rule& rule, const pair_tile& tile, uint64_t anchor_begin,
                  uint64_t partner_begin, scan_test test, block_sums& sums, critical_f& critical,
                  std::vector<candidate>& candidates, statistic_histogram* histogram,
                  uint64_t sample_every, trait_bests* bests) const;
  // The same, of the fast form without covariates: every pair screened by
  // the bound of its F from the split's u (or the cell source's bound), and
  // those that pass, with the sampled ones, tested from their exact sums.
  void scan_screened_block(const pair_rule& rule, const pair_tile& tile, uint64_t anchor_begin,
                           uint64_t partner_begin, scan_test test, block_sums& sums,
                           critical_f& critical, std::vector<candidate>& candidates,
                           statistic_histogram* histogram, uint64_t sample_every,
                           trait_bests* bests) const;
  // Whether a screened pair of screen bound `bound` may reach an F of
  // `least` (the critical F, or a bests' floor). Of a cell source's
  // screen, the bound alone tells.
  bool may_reach(scan_test test, const quant_cells& screen_cells, const f_test& bound,
                 double least) const;
  // Before a screened block is listed: each of its SNPs without a best yet
  // gets its pair of the largest bound in the block tested exactly and
  // offered to `bests`, so that its floor prunes the rest of the block.
  void seed_bests(const pair_rule& rule, const pair_tile& tile, uint64_t anchor_begin,
                  uint64_t partner_begin, scan_test test, block_sums& sums, critical_f& critical,
                  trait_bests& bests) const;
  // The exact cells of a screened block's listed pairs, `local_*` its
  // store indices: the cell source's, or the CPU's.
  void exact_cells(uint64_t local_anchor_begin, uint64_t local_anchor_end,
                   uint64_t local_partner_begin, uint64_t local_partner_end,
                   block_sums& sums) const;
  // The cell source, once: its failure as the scan's.
  scan_status make_cell_source();
  bool takes_cells() const { return cell_source_ != nullptr; }
  // A sampled pair's statistic into the histogram.
  static void add_to_sample(scan_test test, const f_test& result, statistic_histogram& histogram);

  bool literal_;
  quant_dot_choice kernel_;
  int threads_;
  double pair_cutoff_ = 0.0;
  quantised_trait trait_;
  trait_split split_;
  std::unique_ptr<quant_sums> sums_;
  quantised_covariates covariates_;
  std::unique_ptr<covariate_sums> covariate_sums_;
  quant_cell_source_maker make_cell_source_;
  std::string cell_source_form_;
  std::string covariate_source_form_;
  std::unique_ptr<quant_cell_source> cell_source_;
};

// The fast form with the best kernel of this processor, or the literal
// form.
std::unique_ptr<quant_engine> make_quant_engine(bool literal);

}  // namespace pairscan
