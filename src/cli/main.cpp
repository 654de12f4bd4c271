// pairscan: the pair scan on the CPU, on all cores.
#include <cstdio>

#include "cli/driver.h"
#include "device/device.h"
#include "engine/fast/fast_engine.h"

int main(int argc, char** argv) {
  const pairscan::program_info program{"pairscan", pairscan::make_fast_engine,
                                       pairscan::select_host_device};
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
