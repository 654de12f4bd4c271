// The order and extent of an anchor's hits, in the literal slot selection and
// in the candidate selection of the fast engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "scan/logistic_report.h"
#include "scan/report.h"
#include "scan/selection.h"
#include "stats/chisq_tail.h"

namespace {

// 203 SNPs and a cutoff of 1: total_jobs 20503 and pair_cutoff 4.877335e-05.
// Anchor 0 has slots 101 ... 202: 30 in slot 101, 60 in slots 150 and 170,
// 45 in slot 160 and 5 elsewhere.
struct selection_example {
  static constexpr uint64_t snps = 203;
  double cutoff = static_cast<double>(1.0f / 20503.0f);
  std::vector<float> chisq = std::vector<float>(snps, 5.0f);
  std::vector<uint64_t> offset = std::vector<uint64_t>(snps);
  std::vector<float> uni = std::vector<float>(snps, 0.5f);
  selection_example() {
    chisq[101] = 30.0f;
    chisq[150] = 60.0f;
    chisq[170] = 60.0f;
    chisq[160] = 45.0f;
    for (uint64_t slot = 0; slot < snps; ++slot) offset[slot] = slot;
  }
  std::vector<pairscan::candidate> all_candidates() const {
    std::vector<pairscan::candidate> candidates;
    pairscan::append_slot_candidates(0, snps, chisq.data(), offset.data(), candidates);
    return candidates;
  }
  // The hit lines of the literal selection of anchor 0.
  std::string literal(double cutoff) const {
    std::vector<pairscan::reported_pair> reported;
    pairscan::literal_select(0, snps, chisq.data(), offset.data(), cutoff, reported);
    return lines(reported);
  }
  // The hit lines of the exact selection of all candidates of anchor 0.
  std::string exact(double cutoff) const {
    std::vector<pairscan::candidate> candidates = all_candidates();
    std::vector<pairscan::reported_pair> reported;
    pairscan::select_reported(candidates, cutoff, reported);
    return lines(reported);
  }
  std::string lines(const std::vector<pairscan::reported_pair>& reported) const {
    std::string out;
    for (const auto& pair : reported) pairscan::append_hit_line(pair, uni.data(), out);
    return out;
  }
};

const char* const example_hits =
    "0\t5.000000e-01\t170\t5.000000e-01\t6.000000e+01\t4.661032e-10\n"
    "0\t5.000000e-01\t150\t5.000000e-01\t6.000000e+01\t4.661032e-10\n"
    "0\t5.000000e-01\t160\t5.000000e-01\t4.500000e+01\t3.679984e-07\n";

TEST(SelectionTest, WorkedExampleLiteral) {
  selection_example e;
  char printed[32];
  std::snprintf(printed, sizeof printed, "%e", e.cutoff);
  EXPECT_STREQ(printed, "4.877335e-05");
  EXPECT_EQ(e.literal(e.cutoff), example_hits);
}

TEST(SelectionTest, WorkedExampleCandidates) {
  selection_example e;
  EXPECT_EQ(e.exact(e.cutoff), example_hits);
}

TEST(SelectionTest, CutoffAboveOneReportsEachPartnerOnce) {
  selection_example e;
  const std::string literal = e.literal(2.0);
  EXPECT_EQ(literal, e.exact(2.0));
  // 102 partners, each once: no repeat of the last slot with statistic 0.
  EXPECT_EQ(std::count(literal.begin(), literal.end(), '\n'), 102);
  EXPECT_EQ(literal.find("0.000000e+00\t1.000000e+00"), std::string::npos);
}

TEST(SelectionTest, PvalueEqualToTheCutoffEndsTheAnchor) {
  selection_example e;
  const double cutoff = pairscan::chisq_upper_tail(45.0, 8.0);
  const std::string out = e.literal(cutoff);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(e.exact(cutoff), out);
}

TEST(CandidateThresholdTest, NeverDropsAReportablePair) {
  for (const double cutoff : {1e-3, 4.877335e-05, 1.001001e-07, 1e-12, 1e-30, 1e-45}) {
    const float threshold = pairscan::candidate_threshold(cutoff);
    ASSERT_TRUE(std::isfinite(threshold));
    // Just below the threshold the pair is not reportable...
    const float below = std::nextafter(threshold, 0.0f);
    EXPECT_GE(pairscan::chisq_upper_tail(below, 8.0), cutoff) << cutoff;
    // ... and the margin is small: 1 % above the threshold it is.
    EXPECT_LT(pairscan::chisq_upper_tail(threshold * 1.01, 8.0), cutoff) << cutoff;
  }
  EXPECT_EQ(pairscan::candidate_threshold(1.5), 0.0f);
  EXPECT_TRUE(std::isinf(pairscan::candidate_threshold(0.0)));
  EXPECT_TRUE(std::isinf(pairscan::candidate_threshold(-1.0)));
  EXPECT_TRUE(std::isinf(pairscan::candidate_threshold(std::nan(""))));
}

TEST(AnchorCountTest, EveryAnchorWithAPartnerIsScanned) {
  EXPECT_EQ(pairscan::anchor_count(101), 0u);
  EXPECT_EQ(pairscan::anchor_count(102), 1u);
  EXPECT_EQ(pairscan::anchor_count(202), 101u);
  EXPECT_EQ(pairscan::tested_pair_count(102), 1u);
  EXPECT_EQ(pairscan::tested_pair_count(202), 101u * 102u / 2u);
  // The closed form of a range of anchors against the sum of partner counts.
  for (const uint64_t snps : {102u, 203u, 1000u, 1001u}) {
    for (uint64_t begin = 0; begin <= pairscan::anchor_count(snps); begin += 37) {
      for (uint64_t end = begin; end <= pairscan::anchor_count(snps); end += 13) {
        uint64_t sum = 0;
        for (uint64_t anchor = begin; anchor < end; ++anchor) {
          sum += pairscan::partner_count(snps, anchor);
        }
        ASSERT_EQ(pairscan::pairs_of_anchors(snps, begin, end), sum) << snps << " " << begin;
      }
    }
  }
}

}  // namespace

namespace {

// A case/control scan with covariates: the joint test's screen at 1e-3
// (chi-square 8 df: 26.1245 is p = 1.0e-3), then each screened pair's
// adjusted test, here a table by pair. Reported: the pairs that pass both,
// by anchor, then the adjusted statistic descending, ties to the higher
// partner; a pair the screen stops is never refitted, and an NA test (a fit
// that did not converge) or a p-value equal to the cutoff is not reported.
TEST(AdjustedSelectionTest, ScreenThenTheAdjustedTest) {
  struct pair_case {
    uint64_t anchor, partner;
    float screen_statistic;
    double adjusted_statistic, adjusted_pvalue;
    bool reported;
  };
  const double not_available = std::nan("");
  const std::vector<pair_case> cases = {
      {0, 150, 40.0f, 20.0, 1e-4, true},
      {0, 160, 35.0f, 25.0, 2e-5, true},                    // the higher statistic first
      {0, 170, 50.0f, 20.0, 1e-4, true},                    // tied: the higher partner first
      {0, 180, 45.0f, 9.0, 0.06, false},                    // screened, not reported
      {0, 190, 20.0f, 90.0, 1e-15, false},                  // stopped by the screen
      {1, 120, 30.0f, not_available, not_available, false}, // not converged: NA
      {1, 130, 30.0f, 16.0, 2e-4, false},                   // p equal to the cutoff
      {1, 140, 29.0f, 30.0, 1e-6, true},
      {2, 110, 60.0f, 12.0, 1e-5, true},
  };
  std::vector<pairscan::candidate> candidates;
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
    candidates.push_back({it->anchor, it->partner, it->screen_statistic});
  }
  std::vector<std::pair<uint64_t, uint64_t>> refitted;
  pairscan::refit_counts counts;
  pairscan::adjusted_selection selection;
  selection.test = pairscan::scan_test::joint;
  selection.screen_cutoff = 1e-3;
  selection.pair_cutoff = 2e-4;
  selection.counts = &counts;
  selection.refit = [&](uint64_t anchor, uint64_t partner) {
    refitted.emplace_back(anchor, partner);
    pairscan::logistic_pair_results results;
    for (const pair_case& c : cases) {
      if (c.anchor != anchor || c.partner != partner) continue;
      results.joint = {c.adjusted_statistic, 8, c.adjusted_pvalue};
      results.notes.not_converged = std::isnan(c.adjusted_pvalue);
    }
    return results;
  };
  std::vector<pairscan::reported_pair> reported;
  pairscan::select_adjusted(candidates, selection, reported);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {0, 160}, {0, 170}, {0, 150}, {1, 140}, {2, 110}};
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (const pairscan::reported_pair& pair : reported) got.emplace_back(pair.anchor, pair.partner);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(reported[0].pvalue, 2e-5);
  EXPECT_EQ(reported[0].statistic, 25.0f);
  EXPECT_EQ(refitted.size(), 8u);  // all but the pair the screen stopped
  EXPECT_EQ(std::count(refitted.begin(), refitted.end(), std::make_pair(uint64_t{0}, uint64_t{190})),
            0);
  EXPECT_EQ(counts.screened.load(), 8u);
  EXPECT_EQ(counts.not_converged.load(), 1u);
}

}  // namespace
