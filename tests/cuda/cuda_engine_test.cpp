// The GPU engines on a real device: their reports must equal the CPU
// program's byte for byte, with launches, panels and candidate buffers of
// every size. Without a usable device every test is skipped and says why.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cuda/cuda_engine.h"
#include "engine/fast/fast_engine.h"
#include "scan/partition.h"
#include "support/test_support.h"

namespace {

std::string device_problem() {
  int count = 0;
  const cudaError_t status = cudaGetDeviceCount(&count);
  if (status != cudaSuccess) return std::string("no CUDA device: ") + cudaGetErrorString(status);
  if (count == 0) return "no CUDA device on this machine";
  if (cudaSetDevice(0) != cudaSuccess) return "CUDA device 0 cannot be selected";
  return "";
}

class CudaEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = device_problem();
    if (!problem.empty()) GTEST_SKIP() << problem;
  }
};

// The default engine (the tensor-core kernel on compute capability 8.0 and
// later, the CUDA-core kernel before), the same with the CUDA-core kernel,
// and one of small launches whose first candidate buffers are far too
// small: many launches on both streams, and buffers that grow and launches
// that run again, on each kernel.
std::vector<std::pair<const char*, pairscan::panel_engine_options>> engine_options() {
  pairscan::panel_engine_options cuda_cores;
  cuda_cores.kernel = pairscan::gpu_kernel_choice::cuda_cores;
  pairscan::panel_engine_options small;
  small.pair_individuals_per_launch = 2000 * 300;
  small.initial_candidates = 3;
  small.least_candidates = 4;
  small.most_candidates = 64;
  pairscan::panel_engine_options small_cuda_cores = small;
  small_cuda_cores.kernel = pairscan::gpu_kernel_choice::cuda_cores;
  return {{"default", pairscan::panel_engine_options()},
          {"cuda_cores", cuda_cores},
          {"small_launches", small},
          {"small_launches_cuda_cores", small_cuda_cores}};
}

TEST_F(CudaEngineTest, ReportsEqualTheCpuProgram) {
  for (const pairscan_test::data_shape& s : pairscan_test::engine_shapes()) {
    const auto m = pairscan_test::simulate(s.cases, s.controls, s.snps, s.missing_rate, 4,
                                           pairscan_test::planted_for(s.snps));
    auto cpu = pairscan::make_fast_engine();
    pairscan_test::fill(*cpu, m);
    for (const double cutoff : {1e-7, 0.3, 2.0}) {
      const std::string expected = pairscan_test::scan_report(*cpu, m, cutoff);
      for (const auto& [name, options] : engine_options()) {
        auto gpu = pairscan::make_cuda_engine(options);
        pairscan_test::fill(*gpu, m);
        ASSERT_TRUE(
            gpu->check_scan(pairscan::scan_test::joint, pairscan::file_order_rule(m.shape.snps))
                .ok);
        EXPECT_EQ(pairscan_test::scan_report(*gpu, m, cutoff), expected)
            << s.name << ", " << name << ", cutoff " << cutoff;
      }
      auto literal = pairscan::make_cuda_literal_engine();
      pairscan_test::fill(*literal, m);
      EXPECT_EQ(pairscan_test::scan_report(*literal, m, cutoff), expected)
          << s.name << ", literal, cutoff " << cutoff;
    }
  }
}

// A part of a job array: the anchors of a range only, in both engines.
TEST_F(CudaEngineTest, AnchorRangesEqualTheCpuProgram) {
  const auto m = pairscan_test::simulate(90, 70, 700, 0.03, 9, {{10, 600}, {300, 420}});
  std::vector<float> uni(m.shape.snps, 0.5f);
  for (const auto& [begin, end] :
       std::vector<std::pair<uint64_t, uint64_t>>{{5, 290}, {290, 599}, {598, 599}}) {
    std::string reports[3];
    for (int which = 0; which < 3; ++which) {
      auto engine = which == 0   ? pairscan::make_fast_engine()
                    : which == 1 ? pairscan::make_cuda_engine(engine_options()[2].second)
                                 : pairscan::make_cuda_literal_engine();
      pairscan_test::fill(*engine, m);
      pairscan::report_settings settings;
      settings.pair_cutoff = 0.01;
      settings.uni_pvalues = uni.data();
      settings.anchor_begin = begin;
      settings.anchor_end = end;
      std::FILE* out = std::tmpfile();
      pairscan::report_tail report(settings, pairscan::file_order_rule(m.shape.snps), out);
      ASSERT_TRUE(pairscan::scan_report(*engine, report).ok);
      ASSERT_TRUE(report.finish());
      reports[which] = pairscan_test::read_all(out);
      std::fclose(out);
    }
    EXPECT_EQ(reports[1], reports[0]) << begin;
    EXPECT_EQ(reports[2], reports[0]) << begin;
  }
}

// A share of a scan, each piece of tiles with its own store of a subset.
TEST_F(CudaEngineTest, SharesOfTilesGiveTheCpuCandidates) {
  const auto m = pairscan_test::simulate(70, 61, 900, 0.05, 21, {{5, 850}, {200, 700}});
  const pairscan::tile_partition partition =
      pairscan::partition_tiles(pairscan::file_order_rule(m.shape.snps), 5);
  auto cpu = pairscan::make_fast_engine();
  pairscan_test::fill(*cpu, m);
  pairscan_test::collecting_sink expected;
  ASSERT_TRUE(pairscan_test::scan_tiles(*cpu, partition.rule, partition.tiles, 0,
                                        partition.tiles.size(), 14.0f, expected)
                  .ok);
  pairscan_test::collecting_sink got;
  for (uint64_t piece = 0; piece < partition.pieces(); ++piece) {
    auto gpu = pairscan::make_cuda_engine(engine_options()[2].second);
    const pairscan::snp_subset held = partition.piece_snps(piece);
    ASSERT_TRUE(gpu->allocate(m.shape, &held));
    for (uint64_t row = 0; row < m.shape.individuals; ++row) {
      gpu->sink().store_individual(row, &m.codes[row * m.shape.snps]);
    }
    gpu->sink().finish_load();
    ASSERT_TRUE(pairscan_test::scan_tiles(*gpu, partition.rule, partition.tiles,
                                          partition.piece_begin[piece],
                                          partition.piece_begin[piece + 1], 14.0f, got)
                    .ok);
  }
  EXPECT_FALSE(expected.all.empty());
  EXPECT_EQ(got.sorted(), expected.sorted());
}

}  // namespace
