// pairscan-cuda: the pair scan on an NVIDIA GPU, chosen by CUDA_DEVICE.
#include <cstdio>
#include <string>

#include "cli/driver.h"
#include "device/device.h"
#include "engine/cuda/cuda_engine.h"
#include "engine/cuda/device_quant_cells.h"

int main(int argc, char** argv) {
  pairscan::program_info program{
      "pairscan-cuda",
      [](const pairscan::input_description&) { return pairscan::make_cuda_engine(); },
      pairscan::select_cuda_device, true,
      [] {
        return std::string(
            "CUDA engine (bit planes in panels on the device, launches of pair rectangles on two "
            "streams; binary tensor cores on compute capability 8.0 and later, CUDA cores before; "
            "a quantitative trait's pair sums on the device, a thread a pair)");
      }};
  program.make_quant_engine = [](const pairscan::input_description&) {
    std::unique_ptr<pairscan::quant_engine> engine = pairscan::make_quant_engine(false);
    engine->take_cells_from(pairscan::device_cells_from(pairscan::make_cuda_pair_device),
                            pairscan::device_cells_form(), pairscan::device_covariate_form());
    return engine;
  };
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
