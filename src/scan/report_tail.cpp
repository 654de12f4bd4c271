#include "scan/report_tail.h"

#include <algorithm>
#include <cmath>

#include "scan/pair_geometry.h"
#include "scan/tile_sink.h"
#include "stats/chisq_tail.h"
#include "stats/interaction.h"

namespace pairscan {

report_tail::report_tail(const report_settings& request, const pair_rule& rule, std::FILE* out,
                         const hit_format& format)
    : pair_cutoff_(request.pair_cutoff),
      test_(request.test),
      individuals_(request.individuals),
      pair_table_(request.pair_table),
      quant_test_(request.quant_test),
      adjusted_{request.test,         request.screen_cutoff, request.pair_cutoff,
                request.pair_table,   request.refit,         request.refits},
      report_format_(request.uni_pvalues),
      format_(format),
      rule_(rule),
      anchor_begin_(std::min({request.anchor_begin, request.anchor_end, anchor_count(rule)})),
      anchor_end_(std::max(anchor_begin_, std::min(request.anchor_end, anchor_count(rule)))),
      threshold_(request.refit ? candidate_key_threshold(request.test, request.screen_cutoff,
                                                         request.individuals)
                 : request.top > 0 || request.quant_test
                     ? 0.0f
                     : candidate_key_threshold(request.test, request.pair_cutoff,
                                               request.individuals)),
      out_(out),
      top_(request.top),
      output_(out, anchor_begin_),
      progress_(request.progress, pairs_of_anchors(rule, anchor_begin_, anchor_end_),
                request.progress_in_place, request.progress_log),
      track_bests_(request.track_bests),
      hits_per_snp_(rule.snps, 0) {}

report_tail::report_tail(const report_settings& request, const pair_rule& rule, std::FILE* out)
    : report_tail(request, rule, out, report_format_) {}

namespace {

// The order of --top: the larger statistic first, then as in the report:
// the lower anchor, the higher partner.
bool better(const candidate& x, const candidate& y) {
  if (x.statistic != y.statistic) return x.statistic > y.statistic;
  if (x.anchor != y.anchor) return x.anchor < y.anchor;
  return x.partner > y.partner;
}

// The order of a quantitative trait's --top: the smaller p-value first,
// then as better().
bool lower_pvalue(const reported_pair& x, const reported_pair& y) {
  if (x.pvalue != y.pvalue) return x.pvalue < y.pvalue;
  if (x.anchor != y.anchor) return x.anchor < y.anchor;
  return x.partner > y.partner;
}

}  // namespace

void report_tail::submit(uint64_t anchor_begin, uint64_t anchor_end,
                         std::vector<candidate>& candidates) {
  if (top_ > 0) {
    offer_top(candidates);
    output_.submit(anchor_begin, anchor_end, std::string());
    return;
  }
  std::vector<reported_pair> reported;
  if (adjusted_.refit) {
    if (test_ == scan_test::interaction) fits_ += candidates.size();
    select_adjusted(candidates, adjusted_, reported);
  } else if (quant_test_) {
    fits_ += candidates.size();
    select_quantitative(candidates, pair_cutoff_, quant_test_, reported);
  } else if (test_ == scan_test::interaction) {
    fits_ += candidates.size();
    select_interaction(candidates, pair_cutoff_, pair_table_, reported);
  } else {
    select_reported(candidates, pair_cutoff_, reported);
  }
  std::string lines;
  for (const reported_pair& pair : reported) format_.append(pair, lines);
  hits_ += reported.size();
  if (!reported.empty()) {
    const std::lock_guard<std::mutex> lock(snps_mutex_);
    for (const reported_pair& pair : reported) {
      ++hits_per_snp_[pair.anchor];
      ++hits_per_snp_[pair.partner];
    }
  }
  output_.submit(anchor_begin, anchor_end, std::move(lines));
}

void report_tail::fit_statistics(std::vector<candidate>& candidates) const {
  for (candidate& pair : candidates) {
    pair.statistic = static_cast<float>(
        interaction_test(pair_table_(pair.anchor, pair.partner)).statistic);
  }
}

void report_tail::offer_top_pvalues(const std::vector<candidate>& given) {
  std::vector<reported_pair> tested;
  const double cutoff = pvalue_cutoff_.load(std::memory_order_relaxed);
  for (const candidate& pair : given) {
    const f_test result = quant_test_(pair.anchor, pair.partner);
    // A pair without a test (NaN) has no p-value to rank.
    if (cutoff > result.pvalue) {
      tested.push_back(
          {pair.anchor, pair.partner, static_cast<float>(result.statistic), result.pvalue});
    }
  }
  fits_ += given.size();
  keep_top_pvalues(tested);
}

void report_tail::offer_top_adjusted(const std::vector<candidate>& given) {
  std::vector<candidate> screened = given;
  adjusted_selection any_pvalue = adjusted_;
  any_pvalue.pair_cutoff = 2.0;
  if (test_ == scan_test::interaction) fits_ += screened.size();
  std::vector<reported_pair> tested;
  select_adjusted(screened, any_pvalue, tested);
  keep_top_pvalues(tested);
}

void report_tail::keep_top_pvalues(const std::vector<reported_pair>& tested) {
  const std::lock_guard<std::mutex> lock(snps_mutex_);
  // Stored under the lock alone.
  const double cutoff = pvalue_cutoff_.load(std::memory_order_relaxed);
  const double greatest = top_greatest_p_;
  for (const reported_pair& pair : tested) {
    if (pair.pvalue <= greatest) top_tested_.push_back(pair);
  }
  // As offer_top(): the K best and every pair tied with the K-th, once
  // there are twice as many.
  if (top_tested_.size() >= 2 * top_) {
    std::nth_element(top_tested_.begin(), top_tested_.begin() + (top_ - 1), top_tested_.end(),
                     lower_pvalue);
    const double kth = top_tested_[top_ - 1].pvalue;
    top_tested_.erase(
        std::remove_if(top_tested_.begin() + top_, top_tested_.end(),
                       [kth](const reported_pair& pair) { return pair.pvalue > kth; }),
        top_tested_.end());
    top_greatest_p_ = kth;
    pvalue_cutoff_.store(std::min(cutoff, snapped_pvalue_cutoff(kth)), std::memory_order_relaxed);
  }
}

void report_tail::offer_top(const std::vector<candidate>& given) {
  if (quant_test_) {
    offer_top_pvalues(given);
    return;
  }
  if (adjusted_.refit) {
    offer_top_adjusted(given);
    return;
  }
  std::vector<candidate> fitted;
  const std::vector<candidate>* candidates = &given;
  if (test_ == scan_test::interaction) {
    // Only the candidates that may still be among the K best are fitted.
    const float least_key = threshold();
    for (const candidate& pair : given) {
      if (pair.statistic >= least_key) fitted.push_back(pair);
    }
    fits_ += fitted.size();
    fit_statistics(fitted);
    candidates = &fitted;
  }
  const std::lock_guard<std::mutex> lock(snps_mutex_);
  const float least = top_least_;
  for (const candidate& pair : *candidates) {
    if (pair.statistic >= least) top_pairs_.push_back(pair);
  }
  // Keep the K best (and every pair tied with the K-th) once there are
  // twice as many, and raise the threshold to the K-th.
  if (top_pairs_.size() >= 2 * top_) {
    std::nth_element(top_pairs_.begin(), top_pairs_.begin() + (top_ - 1), top_pairs_.end(),
                     better);
    const float kth = top_pairs_[top_ - 1].statistic;
    top_pairs_.erase(std::remove_if(top_pairs_.begin() + top_, top_pairs_.end(),
                                    [kth](const candidate& pair) { return pair.statistic < kth; }),
                     top_pairs_.end());
    top_least_ = kth;
    threshold_.store(key_threshold(test_, kth, individuals_), std::memory_order_relaxed);
  }
}

void report_tail::merge_bests_and_histogram(const best_pairs& part,
                                            const statistic_histogram& histogram) {
  const std::lock_guard<std::mutex> lock(snps_mutex_);
  bests_.merge(part);
  histogram_.merge(histogram);
}

bool report_tail::finish() {
  progress_.finish();
  const bool complete = output_.written_up_to(anchor_end_);
  if (top_ > 0 && complete && (quant_test_ || adjusted_.refit)) {
    std::sort(top_tested_.begin(), top_tested_.end(), lower_pvalue);
    if (top_tested_.size() > top_) top_tested_.resize(top_);
    write_top(top_tested_);
  } else if (top_ > 0 && complete) {
    // The K best, then in report order.
    std::sort(top_pairs_.begin(), top_pairs_.end(), better);
    if (top_pairs_.size() > top_) top_pairs_.resize(top_);
    std::sort(top_pairs_.begin(), top_pairs_.end(), [](const candidate& x, const candidate& y) {
      if (x.anchor != y.anchor) return x.anchor < y.anchor;
      return better(x, y);
    });
    std::string lines;
    for (const candidate& pair : top_pairs_) {
      const double pvalue =
          test_ == scan_test::interaction
              ? interaction_test(pair_table_(pair.anchor, pair.partner)).pvalue
              : chisq_upper_tail(pair.statistic, pair_degrees_of_freedom);
      const reported_pair reported{pair.anchor, pair.partner, pair.statistic, pvalue};
      format_.append(reported, lines);
      ++hits_per_snp_[pair.anchor];
      ++hits_per_snp_[pair.partner];
    }
    hits_ = top_pairs_.size();
    std::fwrite(lines.data(), 1, lines.size(), out_);
  }
  return complete;
}

void report_tail::write_top(std::vector<reported_pair>& best) {
  std::vector<reported_pair> reported;
  append_in_report_order(best, reported);
  std::string lines;
  for (const reported_pair& pair : reported) {
    format_.append(pair, lines);
    ++hits_per_snp_[pair.anchor];
    ++hits_per_snp_[pair.partner];
  }
  hits_ = reported.size();
  std::fwrite(lines.data(), 1, lines.size(), out_);
}

}  // namespace pairscan
