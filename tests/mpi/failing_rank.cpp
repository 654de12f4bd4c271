// A rank for the MPI tests whose share of the scan fails after its first
// tile, as a GPU that faults part-way does. Run beside pairscan-mpi in one
// job (mpirun -np 1 pairscan-mpi ... : -np 1 failing_rank ...).
#include <algorithm>
#include <memory>
#include <string>

#include "device/device.h"
#include "engine/fast/fast_engine.h"
#include "mpi/mpi_job.h"
#include "support/test_support.h"

namespace {

constexpr const char* failure = "a simulated device failure after the first tile";

class failing_share final : public pairscan_test::engine_wrapper {
 public:
  failing_share() : engine_wrapper(pairscan::make_fast_engine()) {}
  pairscan::scan_status scan(const pairscan::scan_request& request,
                             pairscan::tile_sink& sink) override {
    pairscan::scan_request first = request;
    first.tile_end = std::min(request.tile_end, request.tile_begin + 1);
    const pairscan::scan_status status = inner_->scan(first, sink);
    return status.ok ? pairscan::scan_status::failure(failure) : status;
  }
};

std::unique_ptr<pairscan::pair_engine> make_failing_share() {
  return std::make_unique<failing_share>();
}

}  // namespace

int main(int argc, char** argv) {
  const pairscan::mpi_program program{
      {"pairscan-mpi", [](const pairscan::input_description&) { return make_failing_share(); },
       pairscan::select_host_device, false, nullptr},
      nullptr};
  return pairscan::run_mpi_program(argc, argv, program);
}
