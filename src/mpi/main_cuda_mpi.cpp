// pairscan-cuda-mpi: the pair scan shared among the ranks of an MPI job,
// each on a GPU of its node; rank 0 prints pairscan's report.
#include <string>

#include "device/device.h"
#include "engine/cuda/cuda_engine.h"
#include "engine/cuda/device_quant_cells.h"
#include "mpi/mpi_job.h"

int main(int argc, char** argv) {
  pairscan::mpi_program program{
      {"pairscan-cuda-mpi",
       [](const pairscan::input_description& input) {
         pairscan::panel_engine_options options;
         options.device_sharers = input.device_sharers;
         return pairscan::make_cuda_engine(options);
       },
       pairscan::select_cuda_device, true,
       [] { return std::string("CUDA engine on every rank, device CUDA_DEVICE + local rank"); }},
      pairscan::cuda_device_count};
  program.program.make_quant_engine = [](const pairscan::input_description& input) {
    std::unique_ptr<pairscan::quant_engine> engine = pairscan::make_quant_engine(false);
    engine->take_cells_from(
        pairscan::device_cells_from(pairscan::make_cuda_pair_device, input.device_sharers),
        pairscan::device_cells_form(), pairscan::device_covariate_form());
    return engine;
  };
  return pairscan::run_mpi_program(argc, argv, program);
}
