#include "scan/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/chisq_tail.h"

namespace pairscan {

float candidate_threshold(double pair_cutoff, double degrees_of_freedom) {
  if (!(pair_cutoff > 0.0)) return std::numeric_limits<float>::infinity();
  if (pair_cutoff > 1.0) return 0.0f;
  const auto tail = [degrees_of_freedom](double x) {
    return chisq_upper_tail(x, degrees_of_freedom);
  };
  // Bisection for the boundary: tail(low) >= cutoff > tail(high).
  double low = 0.0;
  double high = 1.0;
  while (tail(high) >= pair_cutoff) {
    low = high;
    high *= 2.0;
    if (high > 1e300) return std::numeric_limits<float>::infinity();
  }
  for (int step = 0; step < 200 && high - low > 1e-12 * high; ++step) {
    const double middle = 0.5 * (low + high);
    (tail(middle) >= pair_cutoff ? low : high) = middle;
  }
  // Every S below low has a tail of at least the cutoff (the tail falls
  // steadily); a relative margin of 1e-3 covers any wobble of its last bits
  // many times over and costs only a few extra exact checks.
  const double threshold = low * (1.0 - 1e-3);
  return std::nextafter(static_cast<float>(threshold), 0.0f);
}

namespace {

// The bound's rounding margin (stats/interaction_bound.h): five times its
// largest error 2e-13 L(N), and 1e-9 for a table of few individuals.
double interaction_key_margin(uint64_t individuals) {
  const double n = static_cast<double>(individuals);
  return 1e-12 * (n > 1.0 ? n * std::log(n) : 0.0) + 1e-9;
}

}  // namespace

float candidate_key_threshold(scan_test test, double pair_cutoff, uint64_t individuals) {
  const float threshold = candidate_threshold(pair_cutoff, least_degrees_of_freedom(test));
  if (test == scan_test::joint) return threshold;
  return key_threshold(test, threshold, individuals);
}

float key_threshold(scan_test test, float statistic, uint64_t individuals) {
  if (test == scan_test::joint || !(statistic > 0.0f) || std::isinf(statistic)) return statistic;
  // A fitted statistic S has a true bound B >= S, whose computed value is
  // within the margin of B; the fit itself is exact to far below the 1e-6.
  const double least = static_cast<double>(statistic) * (1.0 - 1e-6) -
                       interaction_key_margin(individuals);
  if (!(least > 0.0)) return 0.0f;
  return std::nextafter(static_cast<float>(least), 0.0f);
}

void append_in_report_order(std::vector<reported_pair>& passed,
                            std::vector<reported_pair>& reported) {
  std::sort(passed.begin(), passed.end(), [](const reported_pair& x, const reported_pair& y) {
    if (x.anchor != y.anchor) return x.anchor < y.anchor;
    if (x.statistic != y.statistic) return x.statistic > y.statistic;
    return x.partner > y.partner;
  });
  reported.insert(reported.end(), passed.begin(), passed.end());
}

void select_interaction(const std::vector<candidate>& candidates, double pair_cutoff,
                        const pair_table_source& table_of, std::vector<reported_pair>& reported) {
  std::vector<reported_pair> passed;
  for (const candidate& pair : candidates) {
    const interaction_result fit = interaction_test(table_of(pair.anchor, pair.partner));
    if (pair_cutoff > fit.pvalue) {
      passed.push_back({pair.anchor, pair.partner, static_cast<float>(fit.statistic), fit.pvalue});
    }
  }
  append_in_report_order(passed, reported);
}

void select_reported(std::vector<candidate>& candidates, double pair_cutoff,
                     std::vector<reported_pair>& reported) {
  std::sort(candidates.begin(), candidates.end(), [](const candidate& x, const candidate& y) {
    if (x.anchor != y.anchor) return x.anchor < y.anchor;
    if (x.statistic != y.statistic) return x.statistic > y.statistic;
    return x.partner > y.partner;
  });
  for (size_t begin = 0; begin < candidates.size();) {
    const uint64_t anchor = candidates[begin].anchor;
    size_t end = begin;
    while (end < candidates.size() && candidates[end].anchor == anchor) ++end;
    for (size_t i = begin; i < end; ++i) {
      const double statistic = candidates[i].statistic;
      const double pvalue = chisq_upper_tail(statistic, pair_degrees_of_freedom);
      if (!(pair_cutoff > pvalue)) break;
      reported.push_back({anchor, candidates[i].partner, candidates[i].statistic, pvalue});
    }
    begin = end;
  }
}

void append_slot_candidates(uint64_t anchor, uint64_t span, const float* pair_chisq,
                            const uint64_t* pair_offset, std::vector<candidate>& candidates) {
  for (uint64_t slot = min_partner_offset; slot < span; ++slot) {
    candidates.push_back({anchor, anchor + pair_offset[slot], pair_chisq[slot]});
  }
}

void literal_select(uint64_t anchor, uint64_t span, const float* pair_chisq,
                    const uint64_t* pair_offset, double pair_cutoff,
                    std::vector<reported_pair>& reported) {
  std::vector<char> picked(span, 0);
  for (uint64_t pass = min_partner_offset; pass < span; ++pass) {
    float best = 0.0f;
    bool found = false;
    uint64_t offset = 0;
    for (uint64_t slot = min_partner_offset; slot < span; ++slot) {
      if (!picked[slot] && pair_chisq[slot] >= best) {
        best = pair_chisq[slot];
        offset = pair_offset[slot];
        found = true;
      }
    }
    if (!found) break;
    picked[offset] = 1;
    const double statistic = best;
    const double pvalue = chisq_upper_tail(statistic, pair_degrees_of_freedom);
    if (!(pair_cutoff > pvalue)) break;
    reported.push_back({anchor, anchor + offset, best, pvalue});
  }
}

}  // namespace pairscan
