// The parts of the GPU program that need no GPU, run on the CPU: the fast
// kernel's thread body over the device layout, the batches of anchors, the
// literal launch geometry, and the turning of candidates found in any order
// into the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cuda/cuda_plan.h"
#include "engine/cuda/cuda_pair.h"
#include "genotype/genotype_planes.h"
#include "engine/literal/literal_engine.h"
#include "scan/report_tail.h"
#include "stats/literal_pair.h"
#include "support/test_support.h"

namespace {

using pairscan_test::planes_of;

TEST(CudaThreadBodyTest, PackedStatisticIsBitIdenticalToTheLiteralForm) {
  for (const pairscan_test::data_shape& shape : pairscan_test::engine_shapes()) {
    const uint64_t snps = shape.snps;
    const auto m = pairscan_test::simulate(shape.cases, shape.controls, snps, shape.missing_rate,
                                           8, pairscan_test::planted_for(snps));
    auto planes = planes_of(m);
    const pairscan::cuda_planes_host packed = pairscan::pack_for_device(*planes);
    EXPECT_EQ(packed.view.pitch % 32, 0u);
    for (uint64_t anchor = 0; anchor + 101 < snps; anchor += 5) {
      for (uint64_t partner = anchor + 101; partner < snps; ++partner) {
        const float gpu = pairscan::cuda_pair_statistic(packed.view, anchor, partner);
        const float literal = pairscan::literal_pair_statistic(
            m.codes.data(), snps, m.shape.cases, m.shape.controls, anchor, partner - anchor);
        ASSERT_EQ(std::memcmp(&gpu, &literal, sizeof gpu), 0)
            << shape.name << " " << anchor << ", " << partner << ": " << gpu << " vs " << literal;
      }
    }
  }
}

TEST(CudaBatchingTest, BatchesCoverEveryAnchorOnceWithinTheLimits) {
  for (const uint64_t snps : {0u, 101u, 102u, 202u, 1000u, 5003u}) {
    for (const uint64_t pairs_per_batch : {1u, 500u, 100000u}) {
      const auto batches = pairscan::plan_anchor_batches(snps, pairs_per_batch, 7);
      uint64_t next = 0;
      for (const auto& batch : batches) {
        EXPECT_EQ(batch.first, next);
        EXPECT_GE(batch.count, 1u);
        EXPECT_LE(batch.count, 7u);
        uint64_t pairs = 0;
        for (uint64_t a = batch.first; a < batch.first + batch.count; ++a) pairs += snps - a - 101;
        if (batch.count > 1) {
          EXPECT_LE(pairs, pairs_per_batch);
        }
        next += batch.count;
      }
      EXPECT_EQ(next, pairscan::anchor_count(snps)) << snps;
    }
  }
  EXPECT_EQ(pairscan::literal_launch_blocks(102), 1u);
  EXPECT_EQ(pairscan::literal_launch_blocks(256), 1u);
  EXPECT_EQ(pairscan::literal_launch_blocks(257), 2u);
}

// The fast GPU path emulated on the CPU: each "thread" of each batch computes
// its pair, candidates are appended in a scrambled order as the atomic
// counter would, and the report tail turns the batches into the report.
TEST(CudaBatchingTest, EmulatedFastPathGivesTheLiteralReport) {
  const auto m = pairscan_test::simulate(150, 140, 420, 0.02, 12, {{7, 300}, {50, 419}});
  auto planes = planes_of(m);
  const pairscan::cuda_planes_host packed = pairscan::pack_for_device(*planes);
  auto literal = pairscan::make_literal_engine();
  pairscan_test::fill(*literal, m);
  std::vector<float> uni(420);
  for (uint64_t snp = 0; snp < 420; ++snp) {
    uni[snp] = pairscan::single_snp_pvalue(planes->snp_counts(snp));
  }
  std::mt19937 random(3);
  for (const double cutoff : {1e-6, 0.3, 2.0}) {
    pairscan::scan_request request;
    request.pair_cutoff = cutoff;
    request.uni_pvalues = uni.data();
    std::FILE* out = std::tmpfile();
    pairscan::report_tail report(request, 420, out);
    // The batches are handed over last first, as launches finishing out of
    // order would.
    auto batches = pairscan::plan_anchor_batches(420, 3000, 65535);
    ASSERT_GT(batches.size(), 2u);
    std::reverse(batches.begin(), batches.end());
    for (const auto& batch : batches) {
      std::vector<pairscan::candidate> candidates;
      for (uint64_t anchor = batch.first; anchor < batch.first + batch.count; ++anchor) {
        for (uint64_t partner = anchor + 101; partner < 420; ++partner) {
          const float s = pairscan::cuda_pair_statistic(packed.view, anchor, partner);
          if (s >= report.threshold()) candidates.push_back({anchor, partner, s});
        }
      }
      std::shuffle(candidates.begin(), candidates.end(), random);
      report.submit(batch.first, batch.first + batch.count, candidates);
    }
    EXPECT_TRUE(report.finish());
    EXPECT_EQ(pairscan_test::read_all(out), pairscan_test::scan_report(*literal, m, cutoff))
        << cutoff;
    std::fclose(out);
  }
}

}  // namespace
