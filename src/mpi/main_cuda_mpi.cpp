// pairscan-cuda-mpi: the pair scan shared among the ranks of an MPI job,
// each on a GPU of its node; rank 0 prints pairscan's report.
#include <string>

#include "device/device.h"
#include "engine/cuda/cuda_engine.h"
#include "mpi/mpi_job.h"

int main(int argc, char** argv) {
  const pairscan::mpi_program program{
      {"pairscan-cuda-mpi",
       [](const pairscan::input_description& input) {
         pairscan::panel_engine_options options;
         options.device_sharers = input.device_sharers;
         return pairscan::make_cuda_engine(options);
       },
       pairscan::select_cuda_device, true,
       [] { return std::string("CUDA engine on every rank, device CUDA_DEVICE + local rank"); }},
      pairscan::cuda_device_count};
  return pairscan::run_mpi_program(argc, argv, program);
}
