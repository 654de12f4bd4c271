// The one tail of every pair scan: engines count pairs, the tile merger
// hands over the candidates of a range of anchors, and this turns them into
// the report. It owns
// the candidate threshold, the exact selection, the hit lines, their order
// on the output and the progress of the scan, so that candidates from any
// engine, thread or process make the same report.
#pragma once

#include <cstdint>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "scan/best_pairs.h"
#include "scan/logistic_report.h"
#include "scan/pair_geometry.h"
#include "scan/ordered_output.h"
#include "scan/progress.h"
#include "scan/quant_report.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "scan/statistic_histogram.h"

namespace pairscan {

// What the report of a scan is to be.
struct report_settings {
  double pair_cutoff = 0.0;
  // Single-SNP p-values, one per SNP.
  const float* uni_pvalues = nullptr;
  // Where the progress lines go; none when null.
  std::FILE* progress = nullptr;
  // Rewritten in place twice a second (a terminal), or one line every 10 %
  // of the pairs or every minute, whichever comes first (a log file).
  bool progress_in_place = true;
  // A log that gets the progress lines too (every 10 % or minute); or null.
  std::FILE* progress_log = nullptr;
  // Find the best pair of every SNP and the histogram of every pair's
  // statistic, and count each SNP's hits (--out).
  bool track_bests = false;
  // --top K: report the K best pairs of the whole scan, whatever their
  // p-value, in place of those below pair_cutoff; 0: not asked for. Of a
  // quantitative trait, the K of the smallest p-values of quant_test (pairs
  // of different degrees of freedom are ranked by p, never by F); with
  // `refit`, the K of the smallest adjusted p-values of the pairs that pass
  // the screen.
  uint64_t top = 0;
  // The test that judges the pairs (--test), the individuals of the scan
  // (for the interaction key's margin) and, for the interaction test, the
  // source of each candidate's table, which it is fitted from.
  scan_test test = scan_test::joint;
  uint64_t individuals = 0;
  pair_table_source pair_table;
  // A quantitative trait: the source of each candidate's F test of `test`,
  // which selects it (scan/quant_report.h); the engine hands over only pairs
  // below the cutoff, so every candidate is taken. Empty for a case/control
  // phenotype.
  quant_test_source quant_test;
  // A case/control phenotype with covariates: the scan's test is the
  // screen, at screen_cutoff, and each pair that passes it is refitted by
  // `refit` and judged by its adjusted test (scan/logistic_report.h); the
  // refits are counted in `refit_counts` (which must outlive the tail).
  // Empty without covariates.
  logistic_results_source refit;
  double screen_cutoff = 0.0;
  refit_counts* refits = nullptr;
  // The anchors of this scan (a part of a job array, --parallel): every
  // anchor of [anchor_begin, anchor_end), cut to the scan's anchors.
  uint64_t anchor_begin = 0;
  uint64_t anchor_end = ~uint64_t{0};
};

class report_tail {
 public:
  // The hit lines of a scan of the pairs of `rule` (whose table must outlive
  // the tail) go to `out`, in report order, in `format` (which must outlive
  // the tail), or as the report's lines.
  report_tail(const report_settings& settings, const pair_rule& rule, std::FILE* out,
              const hit_format& format);
  report_tail(const report_settings& settings, const pair_rule& rule, std::FILE* out);

  // A key below this can never be reported: engines may drop such pairs and
  // must hand over every other. With --top it rises as the scan goes on
  // (the key of the K-th best statistic so far), so engines read it again
  // for each unit of work.
  float threshold() const { return threshold_.load(std::memory_order_relaxed); }
  // The same, for a scan_request to read as it rises.
  const std::atomic<float>& rising_threshold() const { return threshold_; }
  uint64_t snps() const { return rule_.snps; }
  const pair_rule& rule() const { return rule_; }
  // The anchors the engine scans: [anchor_begin(), anchor_end()).
  uint64_t anchor_begin() const { return anchor_begin_; }
  uint64_t anchor_end() const { return anchor_end_; }

  // Thread-safe. Takes the candidates of anchors [anchor_begin, anchor_end),
  // in any order: every pair of those anchors whose statistic reaches
  // threshold() (more may be given; they are selected exactly). The ranges
  // handed over must tile anchor_begin() ... anchor_end() - 1; each is written as
  // soon as all before it are. `candidates` is left in an unspecified state.
  void submit(uint64_t anchor_begin, uint64_t anchor_end, std::vector<candidate>& candidates);

  // Whether the report is the K best pairs of the scan (--top).
  bool ranks_top() const { return top_ > 0; }
  // The K of --top; 0 without it.
  uint64_t top() const { return top_; }
  // Thread-safe. With --top: candidates of any anchors, kept while they
  // may be among the K best.
  void offer_top(const std::vector<candidate>& candidates);
  // Whether the K best are those of the smallest p-values of a quantitative
  // trait's tests (its --top); the engine then hands over every pair whose
  // p-value is below falling_pvalue_cutoff(), read again for each unit of
  // work. It starts above 1 (every tested pair) and falls, a power of two
  // just above the K-th best p-value so far, so that it changes seldom.
  // (The --top of a case/control scan with covariates ranks by the adjusted
  // p-value too, the pairs that pass the screen, whose threshold stays.)
  bool ranks_top_pvalues() const { return top_ > 0 && static_cast<bool>(quant_test_); }
  const std::atomic<double>& falling_pvalue_cutoff() const { return pvalue_cutoff_; }
  // Thread-safe: `pairs` more pairs tested, for the progress display.
  void count_pairs(uint64_t pairs) { progress_.add(pairs); }

  // Ends the progress display. True if every anchor has been written.
  bool finish();

  // Pairs reported so far.
  uint64_t hits() const { return hits_.load(); }

  // Whether the scan must offer every tested pair to a best_pairs of its
  // own (every statistic exact) and merge it here.
  bool track_bests() const { return track_bests_; }
  scan_test test() const { return test_; }
  // Thread-safe: a part of the bests and of the histogram of every tested
  // pair's statistic.
  void merge_bests_and_histogram(const best_pairs& part, const statistic_histogram& histogram);
  const statistic_histogram& histogram() const { return histogram_; }
  const best_pairs& bests() const { return bests_; }
  // Pairs the interaction test fitted for the report.
  uint64_t fits() const { return fits_.load(); }
  // Reported pairs each SNP is in.
  const std::vector<uint64_t>& hits_per_snp() const { return hits_per_snp_; }

 private:
  // For the interaction test: the candidates' keys turned into their fitted
  // statistics.
  void fit_statistics(std::vector<candidate>& candidates) const;
  // offer_top() of a quantitative trait: each candidate's exact test, kept
  // while its p-value may be among the K best.
  void offer_top_pvalues(const std::vector<candidate>& candidates);
  // offer_top() of a case/control scan with covariates: each candidate that
  // passes the screen refitted, kept while its adjusted p-value may be among
  // the K best.
  void offer_top_adjusted(const std::vector<candidate>& candidates);
  // Of both: `tested` kept while among the K of the smallest p-values.
  void keep_top_pvalues(const std::vector<reported_pair>& tested);
  // finish() of --top by p-value: the K best in report order, written.
  void write_top(std::vector<reported_pair>& best);

  double pair_cutoff_;
  scan_test test_;
  uint64_t individuals_;
  pair_table_source pair_table_;
  quant_test_source quant_test_;
  adjusted_selection adjusted_;
  report_hit_format report_format_;
  const hit_format& format_;
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> fits_{0};
  pair_rule rule_;
  uint64_t anchor_begin_;
  uint64_t anchor_end_;
  std::atomic<float> threshold_;
  std::FILE* out_;
  uint64_t top_;
  std::vector<candidate> top_pairs_;  // with --top: the best so far, at least K
  float top_least_ = 0.0f;            // ... and the K-th best statistic of them
  std::vector<reported_pair> top_tested_;  // by p-value: the best so far, at least K
  double top_greatest_p_ = 1.0;            // ... and the K-th smallest p-value of them
  std::atomic<double> pvalue_cutoff_{2.0};
  ordered_output output_;
  progress_meter progress_;
  bool track_bests_;
  std::mutex snps_mutex_;
  best_pairs bests_;
  statistic_histogram histogram_;
  std::vector<uint64_t> hits_per_snp_;
};

}  // namespace pairscan
