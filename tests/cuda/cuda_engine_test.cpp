// The GPU engines on a real device: their reports must equal the CPU
// program's byte for byte. Without a usable device every test is skipped
// and says why.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/cuda/cuda_engine.h"
#include "engine/fast/fast_engine.h"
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

TEST_F(CudaEngineTest, ReportsEqualTheCpuProgram) {
  for (const pairscan_test::data_shape& s : pairscan_test::engine_shapes()) {
    const auto m = pairscan_test::simulate(s.cases, s.controls, s.snps, s.missing_rate, 4,
                                           pairscan_test::planted_for(s.snps));
    auto cpu = pairscan::make_fast_engine();
    pairscan_test::fill(*cpu, m);
    for (const double cutoff : {1e-7, 0.3, 2.0}) {
      const std::string expected = pairscan_test::scan_report(*cpu, m, cutoff);
      auto gpu = pairscan::make_cuda_engine();
      pairscan_test::fill(*gpu, m);
      EXPECT_EQ(pairscan_test::scan_report(*gpu, m, cutoff), expected)
          << s.name << ", cutoff " << cutoff;
      auto literal = pairscan::make_cuda_literal_engine();
      pairscan_test::fill(*literal, m);
      EXPECT_EQ(pairscan_test::scan_report(*literal, m, cutoff), expected)
          << s.name << ", literal, cutoff " << cutoff;
    }
  }
}

}  // namespace
