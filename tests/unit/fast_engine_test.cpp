// The fast engine against the literal engine on seeded random data: the
// same statistic bit for bit for every pair, and the same report byte for
// byte, for every kernel this processor can run and any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/fast/fast_engine.h"
#include "genotype/genotype_planes.h"
#include "engine/fast/kernels.h"
#include "engine/fast/pair_cells.h"
#include "stats/interaction_bound.h"
#include "stats/literal_pair.h"
#include "engine/literal/literal_engine.h"
#include "support/test_support.h"

namespace {

using pairscan_test::simulate;
using pairscan_test::simulated_matrix;

using pairscan_test::data_shape;
using pairscan_test::engine_shapes;
using pairscan_test::planted_for;

std::string kernel_label(const pairscan::kernel_choice& k) { return k.name; }

// Every kernel's keys, for both tests, bit for bit those of the literal form.
TEST(FastKernelTest, EveryPairKeyIsBitIdenticalToTheLiteralForm) {
  for (const data_shape& shape : engine_shapes()) {
    const simulated_matrix m =
        simulate(shape.cases, shape.controls, shape.snps, shape.missing_rate, 11,
                 planted_for(shape.snps));
    const auto planes = pairscan_test::planes_of(m);
    const pairscan::planes_view& v = planes->view();
    const std::vector<double> nlogn = pairscan::nlogn_table(m.shape.individuals);
    std::vector<float> statistics;
    for (const pairscan::scan_test test :
         {pairscan::scan_test::joint, pairscan::scan_test::interaction}) {
      pairscan::kernel_test exact;
      exact.test = test;
      exact.nlogn = nlogn.data();
      for (const auto& kernel : pairscan::supported_kernels()) {
        // Calls of 1 to kernel_anchors anchors (each blocking's remainders),
        // not all adjacent; the first block is the first anchor's.
        uint64_t call = 0;
        for (uint64_t anchor = 0; anchor + 101 < shape.snps; ++call) {
          const uint64_t first_block = (anchor + 101) / pairscan::snp_lanes;
          uint64_t anchors[pairscan::kernel_anchors];
          uint64_t count = 0;
          for (; count < 1 + call % pairscan::kernel_anchors && anchor + 101 < shape.snps;
               ++count, anchor += 4 + count % 5) {
            anchors[count] = anchor;
          }
          const uint64_t lanes = (v.blocks - first_block) * pairscan::snp_lanes;
          statistics.resize(count * lanes);
          kernel.kernel(v, anchors, count, first_block, v.blocks, exact, statistics.data());
          for (uint64_t k = 0; k < count; ++k) {
            for (uint64_t partner = anchors[k] + 101; partner < shape.snps; ++partner) {
              const uint64_t anchor = anchors[k];
              const float fast =
                  statistics[k * lanes + partner - first_block * pairscan::snp_lanes];
              const float literal =
                  test == pairscan::scan_test::joint
                      ? pairscan::literal_pair_statistic(m.codes.data(), m.shape.snps,
                                                         m.shape.cases, m.shape.controls, anchor,
                                                         partner - anchor)
                      : pairscan::literal_interaction_key(m.codes.data(), m.shape.snps,
                                                          m.shape.cases, m.shape.controls, anchor,
                                                          partner - anchor, nlogn.data());
              uint32_t fast_bits, literal_bits;
              std::memcpy(&fast_bits, &fast, 4);
              std::memcpy(&literal_bits, &literal, 4);
              ASSERT_EQ(fast_bits, literal_bits)
                  << shape.name << " " << pairscan::scan_test_name(test) << " kernel "
                  << kernel_label(kernel) << " pair " << anchor << ", " << partner << ": " << fast
                  << " vs " << literal;
            }
          }
        }
      }
    }
  }
}

// The kernels' interaction bound of eight pairs at once is the scalar
// definition's double, lane by lane to the bit (its key, a float, would hide
// most differences in the order of the additions): random tables with empty
// cells, rows and groups, and counts up to 6,000.
TEST(FastKernelTest, LaneInteractionBoundIsTheScalarOneToTheBit) {
  constexpr int most_count = 6000;
  // The table covers a pair's every individual.
  const std::vector<double> nlogn = pairscan::nlogn_table(2 * pairscan::joint_cells * most_count);
  std::mt19937_64 random(29);
  uint64_t compared = 0;
  for (int round = 0; round < 4000; ++round) {
    pairscan::fast::int_lanes cases[pairscan::joint_cells], controls[pairscan::joint_cells];
    const int most = round % 4 == 0 ? 3 : round % 4 == 1 ? 40 : round % 4 == 2 ? 600 : most_count;
    for (int lane = 0; lane < 8; ++lane) {
      // Lane 7 of every eighth round has no individuals at all.
      const bool empty = lane == 7 && round % 8 == 0;
      for (int cell = 0; cell < pairscan::joint_cells; ++cell) {
        const bool zero = empty || random() % 5 == 0;
        cases[cell][lane] = zero ? 0 : static_cast<int32_t>(random() % (most + 1));
        controls[cell][lane] = zero || (lane == 3 && round % 3 == 0)
                                   ? 0
                                   : static_cast<int32_t>(random() % (most + 1));
      }
    }
    const pairscan::fast::double_lanes bounds =
        pairscan::fast::lane_interaction_bound_values(cases, controls, nlogn.data());
    for (int lane = 0; lane < 8; ++lane) {
      int32_t case_cells[pairscan::joint_cells], control_cells[pairscan::joint_cells];
      for (int cell = 0; cell < pairscan::joint_cells; ++cell) {
        case_cells[cell] = cases[cell][lane];
        control_cells[cell] = controls[cell][lane];
      }
      const double scalar = pairscan::interaction_bound(case_cells, control_cells, nlogn.data());
      uint64_t lane_bits, scalar_bits;
      const double value = bounds[lane];
      std::memcpy(&lane_bits, &value, 8);
      std::memcpy(&scalar_bits, &scalar, 8);
      ASSERT_EQ(lane_bits, scalar_bits) << "round " << round << " lane " << lane << ": " << value
                                        << " vs " << scalar;
      compared += scalar > 0.0;
    }
  }
  EXPECT_GT(compared, 16000u);
}

// The counting loop that the limit benchmark runs alone counts what a plain
// popcount loop counts, for word counts around each kernel's partial-count
// length.
TEST(FastKernelTest, CountingSweepCountsThePopcounts) {
  uint64_t x = 12345;
  for (const uint64_t words : {1, 15, 16, 17, 31, 32, 33, 70}) {
    const uint64_t stride = words * pairscan::snp_lanes;
    std::vector<uint64_t> anchor(pairscan::sweep_anchor_planes * stride);
    std::vector<uint64_t> partner(3 * stride);
    for (auto* v : {&anchor, &partner}) {
      for (uint64_t& word : *v) word = (x = x * 6364136223846793005u + 1442695040888963407u);
    }
    uint64_t expected = 0;
    for (uint64_t a = 0; a < pairscan::sweep_anchor_planes; ++a) {
      for (uint64_t plane = 0; plane < 3; ++plane) {
        for (uint64_t w = 0; w < words; ++w) {
          for (uint64_t lane = 0; lane < pairscan::snp_lanes; ++lane) {
            const uint64_t at = w * pairscan::snp_lanes;
            expected += static_cast<uint64_t>(__builtin_popcountll(
                anchor[a * stride + at] & partner[plane * stride + at + lane]));
          }
        }
      }
    }
    for (const auto& kernel : pairscan::supported_kernels()) {
      EXPECT_EQ(kernel.sweep(anchor.data(), partner.data(), words, 3), 3 * expected)
          << kernel.name << ", " << words << " words";
    }
  }
}

TEST(GenotypePlanesTest, RowsAndColumnsLoadTheSamePlanes) {
  const simulated_matrix m = simulate(70, 67, 19, 0.2, 5, {});
  auto row_store = pairscan::genotype_planes::try_make(m.shape);
  auto snp_store = pairscan::genotype_planes::try_make(m.shape);
  ASSERT_TRUE(row_store && snp_store);
  pairscan::genotype_planes& by_row = *row_store;
  pairscan::genotype_planes& by_snp = *snp_store;
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    by_row.store_individual(row, &m.codes[row * m.shape.snps]);
  }
  std::vector<uint8_t> column(m.shape.individuals);
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    for (uint64_t row = 0; row < m.shape.individuals; ++row) {
      column[row] = m.codes[row * m.shape.snps + snp];
    }
    by_snp.store_snp(snp, column.data());
  }
  by_row.finish_load();
  by_snp.finish_load();
  const pairscan::planes_view& a = by_row.view();
  const pairscan::planes_view& b = by_snp.view();
  ASSERT_EQ(a.blocks * a.block_words, b.blocks * b.block_words);
  EXPECT_EQ(std::memcmp(a.words, b.words, a.blocks * a.block_words * 8), 0);
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
      ASSERT_EQ(by_row.code(row, snp), m.codes[row * m.shape.snps + snp]);
    }
  }
  for (uint64_t snp = 0; snp < m.shape.snps; ++snp) {
    const auto x = by_row.snp_counts(snp);
    const auto y = by_snp.snp_counts(snp);
    for (int g = 0; g < 3; ++g) {
      EXPECT_EQ(x.cases[g], y.cases[g]);
      EXPECT_EQ(x.controls[g], y.controls[g]);
    }
  }
}

// Per-pair cutoffs: typical, one that reports many pairs, one above 1 that
// reports every pair, and one that reports none.
const double pair_cutoffs[] = {1e-6, 0.2, 2.0, 1e-40};

TEST(FastEngineTest, ReportsEqualTheLiteralEngineByteForByte) {
  for (const data_shape& shape : engine_shapes()) {
    const simulated_matrix m =
        simulate(shape.cases, shape.controls, shape.snps, shape.missing_rate, 23,
                 planted_for(shape.snps));
    auto literal = pairscan::make_literal_engine();
    pairscan_test::fill(*literal, m);
    for (const double cutoff : pair_cutoffs) {
      const std::string expected = pairscan_test::scan_report(*literal, m, cutoff);
      for (const auto& kernel : pairscan::supported_kernels()) {
        for (const int threads : {1, 3}) {
          auto fast = pairscan::make_fast_engine(kernel.kernel, threads);
          pairscan_test::fill(*fast, m);
          ASSERT_EQ(pairscan_test::scan_report(*fast, m, cutoff), expected)
              << shape.name << " cutoff " << cutoff << " kernel " << kernel.name << " threads "
              << threads;
        }
      }
    }
  }
}

TEST(FastEngineTest, PlantedPairsAreFoundAndTiesGoToTheHigherPartner) {
  // Two identical partner columns tie exactly; the higher one comes first.
  simulated_matrix m = simulate(200, 200, 320, 0.0, 9, {{5, 200}});
  for (uint64_t row = 0; row < m.shape.individuals; ++row) {
    m.codes[row * 320 + 250] = m.codes[row * 320 + 200];
  }
  auto fast = pairscan::make_fast_engine();
  pairscan_test::fill(*fast, m);
  const std::string report = pairscan_test::scan_report(*fast, m, 1e-6);
  // Anchor 5's partners, in report order.
  std::vector<std::string> partners;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string anchor, anchor_p, partner;
    fields >> anchor >> anchor_p >> partner;
    if (anchor == "5") partners.push_back(partner);
  }
  ASSERT_GE(partners.size(), 2u) << report;
  EXPECT_EQ(partners[0], "250");
  EXPECT_EQ(partners[1], "200");
  auto literal = pairscan::make_literal_engine();
  pairscan_test::fill(*literal, m);
  EXPECT_EQ(report, pairscan_test::scan_report(*literal, m, 1e-6));
}

}  // namespace

namespace {

TEST(FastKernelTest, PrefilterNeverRulesOutAPairThatReachesTheThreshold) {
  // Thresholds at several quantiles of the real keys, so that many pairs lie
  // just above and just below them; for both tests' prefilters, at totals
  // where they are taken in single precision with products in float (150
  // individuals) and in int32 (9,100); and with an anchor that has no
  // genotype 2, so that every pair of its has empty cells.
  const uint64_t anchor = 17;
  const struct {
    uint64_t cases, controls;
    double missing_rate;
    bool anchor_without_2;
  } shapes[] = {{150, 170, 0.0, false},
                {150, 170, 0.05, false},
                {150, 170, 0.05, true},
                {4500, 4600, 0.05, false}};
  for (const auto& shape : shapes) {
    simulated_matrix m =
        simulate(shape.cases, shape.controls, 400, shape.missing_rate, 31, planted_for(400));
    if (shape.anchor_without_2) {
      for (uint64_t i = 0; i < m.shape.individuals; ++i) {
        uint8_t& code = m.codes[i * m.shape.snps + anchor];
        if (code == 2) code = 1;
      }
    }
    const auto planes = pairscan_test::planes_of(m);
    const pairscan::planes_view& v = planes->view();
    const std::vector<double> nlogn = pairscan::nlogn_table(m.shape.individuals);
    std::vector<float> exact(v.blocks * pairscan::snp_lanes);
    std::vector<float> filtered(exact.size());
    const uint64_t first_block = (anchor + 101) / pairscan::snp_lanes;
    for (const pairscan::scan_test test :
         {pairscan::scan_test::joint, pairscan::scan_test::interaction}) {
      pairscan::kernel_test every;
      every.test = test;
      every.nlogn = nlogn.data();
      for (const auto& kernel : pairscan::supported_kernels()) {
        kernel.kernel(v, &anchor, 1, first_block, v.blocks, every, exact.data());
        std::vector<float> sorted(exact.begin() + 2 * pairscan::snp_lanes, exact.end() - 16);
        std::sort(sorted.begin(), sorted.end());
        // The quantiles, then a statistic of the Bonferroni cutoff of a
        // scan of some 10^4 SNPs, by which most blocks are ruled out.
        for (const double quantile : {0.5, 0.9, 0.99, 1.0}) {
          const float threshold = quantile < 1.0
                                      ? sorted[static_cast<size_t>(quantile * sorted.size())]
                                      : 40.0f;
          pairscan::kernel_test filter = every;
          filter.prefilter = test == pairscan::scan_test::joint
                                 ? pairscan::prefilter_for(threshold, m.shape.individuals + 18)
                                 : pairscan::interaction_prefilter_for(threshold,
                                                                       m.shape.individuals);
          ASSERT_GT(filter.prefilter, 0.0);
          kernel.kernel(v, &anchor, 1, first_block, v.blocks, filter, filtered.data());
          uint64_t ruled_out = 0;
          for (size_t i = 0; i < exact.size(); ++i) {
            if (exact[i] >= threshold) {
              ASSERT_EQ(filtered[i], exact[i]) << kernel.name << " lane " << i;
            } else {
              ASSERT_LT(filtered[i], threshold);
            }
            ruled_out += filtered[i] < 0.0f;
          }
          if (quantile == 1.0) {
            EXPECT_GT(ruled_out, exact.size() / 4)
                << kernel.name << " " << pairscan::scan_test_name(test);
          }
        }
      }
    }
  }
  EXPECT_EQ(pairscan::prefilter_for(0.0f, 1000), 0.0);
  EXPECT_EQ(pairscan::prefilter_for(40.0f, uint64_t{1} << 26), 0.0);
}

}  // namespace

namespace {

// The histogram's bin of a statistic in its literal form: the quotient by
// the bin width, by division.
uint64_t literal_histogram_bin(float statistic) {
  const double bin = static_cast<double>(statistic) / pairscan::statistic_histogram::bin_width;
  const uint64_t bins = pairscan::statistic_histogram::bins;
  return bin < static_cast<double>(bins) ? static_cast<uint64_t>(bin) : bins;
}

// histogram_bin's product by the bins per unit against the division, for
// floats at and around bin edges, powers of two, the extremes, infinity, NaN
// and a seeded spread of bit patterns of every exponent.
TEST(StatisticHistogramTest, BinOfEveryStatisticIsItsLiteralBin) {
  std::vector<float> statistics = {0.0f,    FLT_TRUE_MIN, FLT_MIN,   0.01f,   0.07f,
                                   1.0f,    7.3441f,      8.0f,      199.99f, 200.0f,
                                   1024.0f, FLT_MAX,      HUGE_VALF, NAN};
  for (int bin = 0; bin <= 20001; ++bin) {
    const float edge = static_cast<float>(bin * 0.01);
    statistics.insert(statistics.end(),
                      {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, HUGE_VALF)});
  }
  std::mt19937 random(7);
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(random()) & 0x7fffffffu;
    float s;
    std::memcpy(&s, &bits, sizeof s);
    statistics.push_back(s);
  }
  for (const float s : statistics) {
    ASSERT_EQ(pairscan::histogram_bin(s), literal_histogram_bin(s)) << s;
  }
}

// The best pair of every SNP and the histogram of every pair's statistic,
// as the --out tables need them, from each engine against a brute-force
// search over the literal statistic.
TEST(BestPairsTest, EveryEngineFindsTheBestPairOfEachSnp) {
  for (const data_shape& shape : engine_shapes()) {
    if (shape.cases + shape.controls > 2000) continue;  // brute force stays quick
    const simulated_matrix m = simulate(shape.cases, shape.controls, shape.snps,
                                        shape.missing_rate, 31, planted_for(shape.snps));
    const uint64_t snps = shape.snps;
    std::vector<float> best(snps, -1.0f);
    std::vector<uint64_t> partner(snps, 0);
    std::vector<uint64_t> bins(pairscan::statistic_histogram::bins + 1, 0);
    for (uint64_t anchor = 0; anchor + 101 < snps; ++anchor) {
      for (uint64_t other = anchor + 101; other < snps; ++other) {
        const float s = pairscan::literal_pair_statistic(m.codes.data(), snps, m.shape.cases,
                                                         m.shape.controls, anchor, other - anchor);
        ++bins[literal_histogram_bin(s)];
        for (const auto& [snp, with] : {std::pair<uint64_t, uint64_t>{anchor, other},
                                        std::pair<uint64_t, uint64_t>{other, anchor}}) {
          if (s > best[snp] || (s == best[snp] && with < partner[snp])) {
            best[snp] = s;
            partner[snp] = with;
          }
        }
      }
    }
    std::vector<std::unique_ptr<pairscan::pair_engine>> engines;
    engines.push_back(pairscan::make_literal_engine());
    for (const auto& kernel : pairscan::supported_kernels()) {
      engines.push_back(pairscan::make_fast_engine(kernel.kernel, 3));
    }
    for (auto& engine : engines) {
      pairscan_test::fill(*engine, m);
      pairscan::statistic_histogram histogram;
      const pairscan::best_pairs bests =
          pairscan_test::scan_bests(*engine, m, pairscan::scan_test::joint, nullptr, &histogram);
      ASSERT_EQ(histogram.count_slots(), bins.size()) << shape.name;
      for (uint64_t bin = 0; bin < bins.size(); ++bin) {
        ASSERT_EQ(histogram.counts()[bin], bins[bin]) << shape.name << " bin " << bin;
      }
      ASSERT_EQ(bests.size(), snps) << shape.name;
      for (uint64_t snp = 0; snp < snps; ++snp) {
        ASSERT_EQ(bests.has(snp), best[snp] >= 0.0f) << shape.name << " SNP " << snp;
        if (!bests.has(snp)) continue;
        ASSERT_EQ(bests.partner(snp), partner[snp]) << shape.name << " SNP " << snp;
        const float found = bests.statistic(snp);
        ASSERT_EQ(std::memcmp(&found, &best[snp], sizeof found), 0) << shape.name;
      }
    }
  }
}

}  // namespace

namespace {

// --top K: the K best pairs of the scan by the report's order, in report
// order, from every engine and any thread count, against the full list.
TEST(TopPairsTest, TheKBestPairsWhateverTheirPvalue) {
  const simulated_matrix m = simulate(150, 160, 400, 0.02, 41, planted_for(400));
  std::vector<float> uni(400, 0.5f);
  auto report_of = [&](pairscan::pair_engine& engine, double cutoff, uint64_t top) {
    pairscan::report_settings settings;
    settings.pair_cutoff = cutoff;
    settings.uni_pvalues = uni.data();
    settings.top = top;
    std::FILE* out = std::tmpfile();
    pairscan::report_tail report(settings, pairscan::file_order_rule(400), out);
    EXPECT_TRUE(pairscan::scan_report(engine, report).ok);
    EXPECT_TRUE(report.finish());
    const std::string text = pairscan_test::read_all(out);
    std::fclose(out);
    return text;
  };
  auto literal = pairscan::make_literal_engine();
  pairscan_test::fill(*literal, m);
  // Every pair, then the K best of them by statistic (ties: lower anchor,
  // higher partner), put back in report order.
  std::istringstream all(report_of(*literal, 2.0, 0));
  struct line_of {
    uint64_t anchor, partner;
    float statistic;
    std::string text;
  };
  std::vector<line_of> lines;
  for (std::string text; std::getline(all, text);) {
    std::istringstream fields(text);
    line_of l;
    std::string p1, p2;
    fields >> l.anchor >> p1 >> l.partner >> p2 >> l.statistic;
    l.text = text + "\n";
    lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 299u * 300u / 2u);
  for (const uint64_t k : {1u, 7u, 500u}) {
    std::vector<line_of> best = lines;
    std::stable_sort(best.begin(), best.end(), [](const line_of& x, const line_of& y) {
      if (x.statistic != y.statistic) return x.statistic > y.statistic;
      if (x.anchor != y.anchor) return x.anchor < y.anchor;
      return x.partner > y.partner;
    });
    best.resize(k);
    std::stable_sort(best.begin(), best.end(),
                     [](const line_of& x, const line_of& y) { return x.anchor < y.anchor; });
    std::string expected;
    for (const line_of& l : best) expected += l.text;
    EXPECT_EQ(report_of(*literal, 1e-30, k), expected) << k;
    for (const auto& kernel : pairscan::supported_kernels()) {
      auto fast = pairscan::make_fast_engine(kernel.kernel, 3);
      pairscan_test::fill(*fast, m);
      EXPECT_EQ(report_of(*fast, 1e-30, k), expected) << k << " " << kernel.name;
    }
  }
}

}  // namespace
