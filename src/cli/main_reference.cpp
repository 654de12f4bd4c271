// pairscan-reference: the literal engine behind the ordinary command line.
// It gives the same report as pairscan, far more slowly, and is what the fast
// engines are checked against.
#include <cstdio>
#include <string>

#include "cli/driver.h"
#include "device/device.h"
#include "engine/literal/literal_engine.h"

int main(int argc, char** argv) {
  pairscan::program_info program{
      "pairscan-reference",
      [](const pairscan::input_description&) { return pairscan::make_literal_engine(); },
      pairscan::select_host_device, false,
      [] { return std::string("literal engine (byte matrix, one pair at a time)"); }};
  program.make_quant_engine = [](const pairscan::input_description&) {
    return pairscan::make_quant_engine(true);
  };
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
