// pairscan-mpi: the pair scan shared among the ranks of an MPI job, each on
// its cores; rank 0 prints pairscan's report.
#include <string>

#include "device/device.h"
#include "engine/fast/fast_engine.h"
#include "engine/fast/kernels.h"
#include "mpi/mpi_job.h"

namespace {
std::string describe_engine() {
  return std::string("fast CPU engine on every rank, kernel ") + pairscan::best_kernel().name +
         " (chosen for this processor)";
}
}  // namespace

int main(int argc, char** argv) {
  pairscan::mpi_program program{
      {"pairscan-mpi",
       [](const pairscan::input_description&) { return pairscan::make_fast_engine(); },
       pairscan::select_host_device, false, describe_engine},
      nullptr};
  program.program.make_quant_engine = [](const pairscan::input_description&) {
    return pairscan::make_quant_engine(false);
  };
  return pairscan::run_mpi_program(argc, argv, program);
}
