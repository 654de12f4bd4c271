// pairscan-cuda-mpi's engine on every rank, over the stand-in device that
// runs the kernel's thread body on the CPU: the GPU ranks' share of the MPI
// job end to end, without a GPU. The device is small, so each rank's tiles
// stream through panels, and launches are short, so there are many;
// STAND_IN_DEVICE_BYTES makes it smaller still.
#include <cstdlib>
#include <memory>
#include <string>

#include "device/device.h"
#include "engine/cuda/device_quant_cells.h"
#include "engine/cuda/panel_engine.h"
#include "mpi/mpi_job.h"
#include "support/host_pair_device.h"

namespace {

pairscan::host_device_settings stand_in_settings() {
  pairscan::host_device_settings settings;
  // Two candidate buffers of 1,024 and some 200 SNPs of panels at 310
  // individuals.
  settings.budget = 2 * 1024 * 24 + 200 * 168;
  if (const char* bytes = std::getenv("STAND_IN_DEVICE_BYTES")) {
    settings.budget = std::strtoull(bytes, nullptr, 10);
  }
  settings.memory_limit = settings.budget;
  return settings;
}

std::unique_ptr<pairscan::pair_engine> make_stand_in_engine() {
  pairscan::panel_engine_options options;
  options.pair_individuals_per_launch = uint64_t{1} << 20;
  options.initial_candidates = 1024;
  return pairscan::make_panel_engine(
      std::make_unique<pairscan::host_pair_device>(stand_in_settings()), options);
}

// A quantitative trait's engine, its cells from a stand-in device whose
// memory holds the whole share (STAND_IN_TRAIT_DEVICE_BYTES: less).
std::unique_ptr<pairscan::quant_engine> make_stand_in_quant_engine(int sharers) {
  pairscan::host_device_settings settings;
  if (const char* bytes = std::getenv("STAND_IN_TRAIT_DEVICE_BYTES")) {
    settings.budget = std::strtoull(bytes, nullptr, 10);
  }
  std::unique_ptr<pairscan::quant_engine> engine = pairscan::make_quant_engine(false);
  engine->take_cells_from(
      pairscan::device_cells_from(
          [settings] { return std::make_unique<pairscan::host_pair_device>(settings); }, sharers),
      pairscan::device_cells_form(), pairscan::device_covariate_form());
  return engine;
}

}  // namespace

int main(int argc, char** argv) {
  pairscan::mpi_program program{
      {"pairscan-cuda-mpi",
       [](const pairscan::input_description&) { return make_stand_in_engine(); },
       pairscan::select_host_device, false,
       [] { return std::string("the GPU engine over the stand-in device"); }},
      nullptr};
  program.program.make_quant_engine = [](const pairscan::input_description& input) {
    return make_stand_in_quant_engine(input.device_sharers);
  };
  return pairscan::run_mpi_program(argc, argv, program);
}
