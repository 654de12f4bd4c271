#include "scan/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scan/report.h"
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

void append_anchor_hits(uint64_t anchor, std::vector<candidate>& candidates,
                        double pair_cutoff, const float* uni_pvalues,
                        std::string& out) {
  std::sort(candidates.begin(), candidates.end(),
            [](const candidate& x, const candidate& y) {
              if (x.statistic != y.statistic) return x.statistic > y.statistic;
              return x.partner > y.partner;
            });
  for (const candidate& c : candidates) {
    const double statistic = c.statistic;
    const double pvalue = chisq_upper_tail(statistic, pair_degrees_of_freedom);
    if (!(pair_cutoff > pvalue)) break;
    hit h;
    h.anchor = anchor;
    h.anchor_pvalue = uni_pvalues[anchor];
    h.partner = c.partner;
    h.partner_pvalue = uni_pvalues[c.partner];
    h.statistic = c.statistic;
    h.pvalue = pvalue;
    append_hit_line(h, out);
  }
}

}  // namespace pairscan
