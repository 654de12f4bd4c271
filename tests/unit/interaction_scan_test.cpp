// The interaction scan (--test interaction): every engine's report against
// an exhaustive computation that fits every pair's table, on simulated data
// with missing genotypes, planted interactions and SNPs of strong main
// effect. The bound may only prune pairs that cannot be reported, so the
// reported set must be the exhaustive one, line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cuda/panel_engine.h"
#include "engine/fast/fast_engine.h"
#include "engine/literal/literal_engine.h"
#include "engine/pair_record.h"
#include "scan/pair_geometry.h"
#include "stats/interaction.h"
#include "stats/single_snp.h"
#include "support/host_pair_device.h"
#include "support/test_support.h"

namespace {

using pairscan_test::simulated_matrix;

// Cases get genotype 2 at `snp` far more often: a main effect, which makes
// every pair with it a joint-test hit and none an interaction hit by itself.
void add_main_effect(simulated_matrix& m, uint64_t snp, uint64_t every) {
  for (uint64_t row = 0; row < m.shape.cases; row += every) {
    m.codes[row * m.shape.snps + snp] = 2;
  }
}

struct exhaustive_hit {
  uint64_t anchor, partner;
  float statistic;
  double pvalue;
};

// Every tested pair fitted, those with p below the cutoff (or the K best by
// statistic) in report order, as report lines.
std::string exhaustive_report(const simulated_matrix& m, double cutoff, uint64_t top) {
  std::vector<float> uni(m.shape.snps);
  std::vector<exhaustive_hit> hits;
  for (uint64_t anchor = 0; anchor < pairscan::anchor_count(m.shape.snps); ++anchor) {
    for (uint64_t partner = pairscan::first_partner(anchor); partner < m.shape.snps; ++partner) {
      const pairscan::interaction_result fit = pairscan::interaction_test(
          pairscan::interaction_table_of(m.codes.data(), m.shape, anchor, partner));
      if (top > 0 || fit.pvalue < cutoff) {
        hits.push_back({anchor, partner, static_cast<float>(fit.statistic), fit.pvalue});
      }
    }
  }
  const auto better = [](const exhaustive_hit& x, const exhaustive_hit& y) {
    if (x.statistic != y.statistic) return x.statistic > y.statistic;
    if (x.anchor != y.anchor) return x.anchor < y.anchor;
    return x.partner > y.partner;
  };
  if (top > 0) {
    std::sort(hits.begin(), hits.end(), better);
    hits.resize(std::min<size_t>(top, hits.size()));
  }
  std::stable_sort(hits.begin(), hits.end(), [&](const exhaustive_hit& x, const exhaustive_hit& y) {
    if (x.anchor != y.anchor) return x.anchor < y.anchor;
    return better(x, y);
  });
  auto literal = pairscan::make_literal_engine();
  pairscan_test::fill(*literal, m);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(literal->snp_counts(snp));
  }
  std::string text;
  for (const exhaustive_hit& hit : hits) {
    char line[200];
    std::snprintf(line, sizeof line, "%" PRIu64 "\t%e\t%" PRIu64 "\t%e\t%e\t%e\n", hit.anchor,
                  static_cast<double>(uni[hit.anchor]), hit.partner,
                  static_cast<double>(uni[hit.partner]), static_cast<double>(hit.statistic),
                  hit.pvalue);
    text += line;
  }
  return text;
}

TEST(InteractionScanTest, EveryEngineReportsTheExhaustiveSet) {
  simulated_matrix m = pairscan_test::simulate(160, 150, 330, 0.03, 7, {{10, 200}, {40, 300}});
  add_main_effect(m, 120, 2);
  add_main_effect(m, 260, 3);
  for (const double cutoff : {1e-4, 2e-3}) {
    const std::string expected = exhaustive_report(m, cutoff, 0);
    ASSERT_NE(("\n" + expected).find("\n10\t"), std::string::npos)
        << "the planted pair is a hit:\n" << expected;
    std::vector<std::unique_ptr<pairscan::pair_engine>> engines;
    engines.push_back(pairscan::make_literal_engine());
    for (const auto& kernel : pairscan::supported_kernels()) {
      for (const int threads : {1, 3}) {
        engines.push_back(pairscan::make_fast_engine(kernel.kernel, threads));
      }
    }
    // The GPU engine through the stand-in device, with launches short
    // enough that a tile takes several.
    pairscan::panel_engine_options small;
    small.pair_individuals_per_launch = 300 * 2000;
    engines.push_back(pairscan::make_panel_engine(
        std::make_unique<pairscan::host_pair_device>(pairscan::host_device_settings()), small));
    for (auto& engine : engines) {
      pairscan_test::fill(*engine, m);
      EXPECT_EQ(pairscan_test::scan_report(*engine, m, cutoff, pairscan::scan_test::interaction),
                expected)
          << "cutoff " << cutoff;
    }
  }
}

// With --out each SNP's best interaction partner is exact, although the
// records fit only the pairs that may beat a best: every engine and thread
// count against every pair fitted. Main effects make a few SNPs' bests high early in the scan;
// with 1,000 SNPs the histogram's sample is every second pair by hash, so
// the others are fitted only as the bests need them.
TEST(InteractionScanTest, EveryEngineFindsEachSnpsExactBestPartner) {
  simulated_matrix m = pairscan_test::simulate(100, 90, 1000, 0.04, 19, {{15, 250}});
  ASSERT_GT(pairscan::interaction_sample_every(pairscan::tested_pair_count(m.shape.snps)), 1u);
  add_main_effect(m, 30, 2);
  add_main_effect(m, 300, 3);
  const uint64_t snps = m.shape.snps;
  std::vector<float> best(snps, -1.0f);
  std::vector<uint64_t> with(snps, 0);
  std::vector<int> df(snps, 0);
  for (uint64_t anchor = 0; anchor < pairscan::anchor_count(snps); ++anchor) {
    for (uint64_t partner = pairscan::first_partner(anchor); partner < snps; ++partner) {
      const pairscan::interaction_result fit = pairscan::interaction_test(
          pairscan::interaction_table_of(m.codes.data(), m.shape, anchor, partner));
      const float statistic = static_cast<float>(fit.statistic);
      for (const auto& [snp, other] : {std::pair<uint64_t, uint64_t>{anchor, partner},
                                       std::pair<uint64_t, uint64_t>{partner, anchor}}) {
        if (statistic > best[snp] || (statistic == best[snp] && other < with[snp])) {
          best[snp] = statistic;
          with[snp] = other;
          df[snp] = fit.degrees_of_freedom;
        }
      }
    }
  }
  std::vector<std::unique_ptr<pairscan::pair_engine>> engines;
  engines.push_back(pairscan::make_literal_engine());
  for (const auto& kernel : pairscan::supported_kernels()) {
    for (const int threads : {1, 3}) engines.push_back(pairscan::make_fast_engine(kernel.kernel, threads));
  }
  engines.push_back(pairscan::make_panel_engine(
      std::make_unique<pairscan::host_pair_device>(pairscan::host_device_settings()),
      pairscan::panel_engine_options{}));
  for (auto& engine : engines) {
    pairscan_test::fill(*engine, m);
    const pairscan::best_pairs bests =
        pairscan_test::scan_bests(*engine, m, pairscan::scan_test::interaction);
    for (uint64_t snp = 0; snp < snps; ++snp) {
      ASSERT_EQ(bests.has(snp), best[snp] >= 0.0f) << "SNP " << snp;
      if (!bests.has(snp)) continue;
      ASSERT_EQ(bests.partner(snp), with[snp]) << "SNP " << snp;
      const float found = bests.statistic(snp);
      ASSERT_EQ(std::memcmp(&found, &best[snp], sizeof found), 0) << "SNP " << snp;
      ASSERT_EQ(bests.degrees_of_freedom(snp), df[snp]) << "SNP " << snp;
    }
  }
}

// --top K ranks by the interaction statistic.
TEST(InteractionScanTest, TopPairsAreTheExhaustiveBest) {
  simulated_matrix m = pairscan_test::simulate(90, 100, 260, 0.05, 3, {{5, 150}});
  add_main_effect(m, 60, 2);
  for (const uint64_t k : {uint64_t{1}, uint64_t{25}}) {
    const std::string expected = exhaustive_report(m, 0.0, k);
    auto fast = pairscan::make_fast_engine();
    pairscan_test::fill(*fast, m);
    EXPECT_EQ(pairscan_test::scan_report(*fast, m, 1e-30, pairscan::scan_test::interaction, k),
              expected)
        << k;
  }
}

}  // namespace
