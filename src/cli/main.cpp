// pairscan: the pair scan on the CPU, on all cores.
#include <cstdio>
#include <string>

#include "cli/driver.h"
#include "device/device.h"
#include "engine/fast/fast_engine.h"
#include "engine/fast/kernels.h"

namespace {
std::string describe_engine() {
  return std::string("fast CPU engine, kernel ") + pairscan::best_kernel().name +
         " (chosen for this processor)";
}
}  // namespace

int main(int argc, char** argv) {
  pairscan::program_info program{
      "pairscan", [](const pairscan::input_description&) { return pairscan::make_fast_engine(); },
      pairscan::select_host_device, false, describe_engine};
  program.make_quant_engine = [](const pairscan::input_description&) {
    return pairscan::make_quant_engine(false);
  };
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
