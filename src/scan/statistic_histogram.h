// The distribution of the pair statistic over every tested pair, for the
// genome-wide QC of --out: the inflation factor lambda and the binned QQ
// points of PREFIX.qq.tsv. Each engine thread fills its own and the report
// tail merges them, so the result does not depend on the threads.
//
// Bins are 0.01 wide from 0 to 200 (p about 1e-38); larger statistics are
// counted above the last bin. The median falls in a bin and is taken
// linearly within it, so it is off by at most half a bin, 0.005, and lambda =
// median / 7.3441 by less than 0.0007.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/hd.h"

namespace pairscan {

constexpr double histogram_bin_width = 0.01;
constexpr uint64_t histogram_bins = 20000;

// The bin of `statistic`: its quotient by the width in double, or the one
// above the last. The quotient is taken as S * 100, which is the double
// division S / 0.01 bit for bit for every float S: S has 24 significant bits
// and 100 has 7, so S * 100 is exact in double; the double nearest 0.01
// exceeds 1/100 by a relative 2.1e-17, less than 2^-54, so the exact S /
// 0.01 lies less than half a unit in the last place below S * 100 (even
// where S * 100 is a power of two) and rounds to it. A multiply costs a
// fraction of a division, and every pair of --out is binned.
constexpr double histogram_bins_per_unit = 100.0;
static_assert(histogram_bin_width == 1.0 / histogram_bins_per_unit,
              "the bin width is the reciprocal of the bins per unit");
static inline HD uint64_t histogram_bin(float statistic) {
  const double bin = static_cast<double>(statistic) * histogram_bins_per_unit;
  return bin < static_cast<double>(histogram_bins) ? static_cast<uint64_t>(bin) : histogram_bins;
}

// The medians of chi-square with 8 and 4 degrees of freedom.
constexpr double chisq8_median = 7.3441;
constexpr double chisq4_median = 3.3567;

class statistic_histogram {
 public:
  static constexpr double bin_width = histogram_bin_width;
  static constexpr uint64_t bins = histogram_bins;

  statistic_histogram() = default;
  // Of statistics on `degrees_of_freedom`, 8 (the joint test) or 4 (the
  // interaction test, each pair's statistic taken to the 4-df one of its
  // p-value).
  explicit statistic_histogram(bool in_use, int degrees_of_freedom = 8)
      : counts_(in_use ? bins + 1 : 0, 0), degrees_of_freedom_(degrees_of_freedom) {}

  bool empty() const { return counts_.empty(); }
  void add(float statistic) { ++counts_[histogram_bin(statistic)]; }
  // add() of statistics[0 .. count).
  void add_run(const float* statistics, uint64_t count) {
    uint64_t* counts = counts_.data();
    for (uint64_t i = 0; i < count; ++i) ++counts[histogram_bin(statistics[i])];
  }
  void merge(const statistic_histogram& other);
  // The counts themselves (bins + 1 of them when in use), for a merge across
  // processes: the merge of two is their element-wise sum.
  uint64_t* counts() { return counts_.data(); }
  uint64_t count_slots() const { return counts_.size(); }

  uint64_t total() const;
  // The median statistic; 0 for no pairs.
  double median() const;
  double lambda() const {
    return median() / (degrees_of_freedom_ == 4 ? chisq4_median : chisq8_median);
  }
  int degrees_of_freedom() const { return degrees_of_freedom_; }

  // "EXPECTED_LOG10P\tOBSERVED_LOG10P\n" and the binned QQ points, from the
  // largest statistics down: at each bin's lower edge S, the expected
  // -log10 of the share of pairs at S or above against the observed -log10
  // Q(S, df); a point whenever the expected value has fallen by 0.01.
  std::string qq_table() const;

 private:
  std::vector<uint64_t> counts_;
  int degrees_of_freedom_ = 8;
};

}  // namespace pairscan
