// pairscan-cuda-literal: the literal GPU form (one launch per anchor, whole
// result arrays copied back), the reference for pairscan-cuda.
#include <cstdio>
#include <string>

#include "cli/driver.h"
#include "device/device.h"
#include "engine/cuda/cuda_engine.h"

int main(int argc, char** argv) {
  const pairscan::program_info program{
      "pairscan-cuda-literal",
      [](const pairscan::input_description&) { return pairscan::make_cuda_literal_engine(); },
      pairscan::select_cuda_device, true,
      [] { return std::string("literal CUDA engine (one launch per anchor)"); },
      [](const pairscan::run_options& options) -> std::string {
        if (options.test == pairscan::scan_test::joint) return "";
        return "the literal GPU form computes the joint test only: run pairscan-cuda or "
               "pairscan-reference for --test interaction";
      }};
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
