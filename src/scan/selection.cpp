#include "scan/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stats/chisq_tail.h"

namespace pairscan {

float candidate_threshold(double pair_cutoff) {
  if (!(pair_cutoff > 0.0)) return std::numeric_limits<float>::infinity();
  if (pair_cutoff > 1.0) return 0.0f;
  const auto tail = [](double x) {
    return chisq_upper_tail(x, pair_degrees_of_freedom);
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
