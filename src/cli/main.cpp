// pairscan: the pair scan on the CPU, on all cores.
#include <cstdio>

#include "cli/driver.h"
#include "engine/reference/reference_engine.h"

int main(int argc, char** argv) {
  const pairscan::program_info program{"pairscan",
                                       pairscan::make_reference_engine};
  return pairscan::run_pairscan(argc, argv, program, stdout, stderr);
}
