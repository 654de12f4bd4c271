#include "scan/statistic_histogram.h"

#include <cmath>
#include <cstdio>

#include "scan/pairs_table.h"

namespace pairscan {

void statistic_histogram::merge(const statistic_histogram& other) {
  if (counts_.empty()) {
    counts_ = other.counts_;
    degrees_of_freedom_ = other.degrees_of_freedom_;
    return;
  }
  for (uint64_t bin = 0; bin < counts_.size() && bin < other.counts_.size(); ++bin) {
    counts_[bin] += other.counts_[bin];
  }
}

uint64_t statistic_histogram::total() const {
  uint64_t total = 0;
  for (const uint64_t count : counts_) total += count;
  return total;
}

double statistic_histogram::median() const {
  const uint64_t n = total();
  if (n == 0) return 0.0;
  const double half = static_cast<double>(n) / 2.0;
  double below = 0.0;
  for (uint64_t bin = 0; bin < counts_.size(); ++bin) {
    const double count = static_cast<double>(counts_[bin]);
    if (below + count >= half) {
      if (bin == bins) return static_cast<double>(bins) * bin_width;
      return (static_cast<double>(bin) + (half - below) / count) * bin_width;
    }
    below += count;
  }
  return static_cast<double>(bins) * bin_width;
}

std::string statistic_histogram::qq_table() const {
  std::string table = "EXPECTED_LOG10P\tOBSERVED_LOG10P\n";
  const uint64_t n = total();
  if (n == 0) return table;
  constexpr double step = 0.01;
  bool first_point = true;
  double last_expected = 0.0;
  uint64_t at_or_above = counts_.empty() ? 0 : counts_[bins];
  for (uint64_t bin = bins; bin-- > 0;) {
    at_or_above += counts_[bin];
    if (counts_[bin] == 0) continue;
    const double expected =
        -std::log10(static_cast<double>(at_or_above) / static_cast<double>(n + 1));
    // The expected value falls as the bins go down; the last bin always
    // gets its point, which ends the plot at the origin.
    if (!first_point && last_expected - expected < step && bin > 0) continue;
    first_point = false;
    last_expected = expected;
    char line[64];
    // + 0.0: no "-0.0000" where the p-value is 1.
    std::snprintf(line, sizeof line, "%.4f\t%.4f\n", expected + 0.0,
                  chisq_log10_tail(static_cast<double>(bin) * bin_width, degrees_of_freedom_) +
                      0.0);
    table += line;
  }
  return table;
}

}  // namespace pairscan
